#pragma once

// "Digital Signature": the signing algorithm, hash and key size of a TIM's
// digital signature and, through the word editors, its key's components;
// or sample values in their place. It edits its own copy of the signature
// and stores it into the opener's descriptor on OK.

#include "burnhold/editors/core/editor_ports.h"

#include "imagetools/tim/tim_descriptor.h"

#include <string>
#include <vector>

class DigitalSignaturePresenter {
public:
    static const std::vector<std::string>& AlgorithmEntries();
    static const std::vector<std::string>& HashEntries();

    struct State {
        int algorithmIndex = -1;  // 1292; -1 shows algorithmText
        std::string algorithmText;
        int hashIndex = -1;       // 1313
        std::vector<std::string> sizeEntries;  // 1294
        int sizeIndex = -1;
        std::string firstText;    // 1298
        std::string secondText;   // 1299
        std::string privateText;  // 1300
        bool componentsEnabled = false;
    };

    DigitalSignaturePresenter(EditorServices services, CTimDescriptor& descriptor);

    const State& View() const { return m_state; }
    State& Edit() { return m_state; }
    const CDigitalSignature& Signature() const { return m_signature; }

    void Init();
    void OnAlgorithmChosen(int index);
    void OnHashChosen(int index);
    void OnSizeChosen(int index);
    void OnFirstComponent();
    void OnSecondComponent();
    void OnPrivateKey();
    void OnSample();
    // Stores the signature into the descriptor, changed or not.
    OkAnswer OnOk();

private:
    void Refresh();
    bool Ecdsa() const;
    void NameButtons(bool ecdsa);
    void EditComponent(PublicComponent component, const char* rsaTitle, const char* ecdsaTitle);

    EditorServices m_services;
    CTimDescriptor& m_descriptor;
    CDigitalSignature m_signature;
    State m_state;
};
