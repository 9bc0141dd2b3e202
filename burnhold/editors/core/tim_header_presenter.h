#pragma once

// "Tim configurations": the TIM header of the open BLF (version, issue
// date, OEM id, boot flash signature, processor, Trusted) with the key
// list, the digital signature and the reserved data of the same TIM in
// their own dialogs. Everything is edited on a working copy of the frame's
// descriptor; only OK writes it into the frame, keeping the frame's image
// objects.

#include "burnhold/editors/core/editor_ports.h"

#include "imagetools/tim/tim_descriptor.h"

#include <cstdint>
#include <string>
#include <vector>

inline constexpr const char* kResetKeyQuestion = "Do you really want to Reset key? if yes ,it will set all key to 0";
inline constexpr const char* kChooseKeyFile = "Please choose key file.";

class TimHeaderPresenter {
public:
    struct FlashSignature {
        const char* text;
        uint32_t value;
    };
    static const std::vector<FlashSignature>& FlashSignatures();
    static const std::vector<std::string>& Processors();

    struct State {
        std::string version;     // 1041
        std::string issueDate;   // 1046
        std::string oemId;       // 1042
        int signatureIndex = 8;  // 1136
        std::string signature;   // 1137
        int processorIndex = 3;  // 1138; -1 shows processorText
        std::string processorText;
        bool trusted = false;           // 1160
        bool timKeysEnabled = false;    // 1161, 1162, 1167
        bool dtimKeysEnabled = false;   // 1169, 1170
        std::string keyFilePath;        // 1033
    };

    TimHeaderPresenter(EditorServices services, BlfFrameState& frame);

    const State& View() const { return m_state; }
    State& Edit() { return m_state; }
    const CTimDescriptor& Working() const { return m_working; }

    void Init();
    void OnVersionEdited();
    void OnIssueDateEdited();
    void OnOemIdEdited();
    void OnSignatureEdited();
    void OnSignatureChosen(int index);
    void OnProcessorChosen(int index);
    void OnTrustedClicked();
    void OnKeys();
    void OnDigitalSignature();
    void OnReservedData();
    void OnResetKey();
    void OnResetKeyUnasked();
    void OnBrowseKeyFile();
    void OnImportKeys();
    OkAnswer OnOk();

private:
    void RefreshControls();
    void ResetSigningKey();

    EditorServices m_services;
    BlfFrameState& m_frame;
    CTimDescriptor m_working;
    // Reserved data with an erase package was taken: the frame erases all
    // flash once this dialog's OK takes the working copy.
    bool m_eraseAll = false;
    State m_state;
};
