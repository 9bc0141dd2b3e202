#pragma once

// The key-component word editors: one component of a key shown as a grid
// of 32-bit words, four a row, edited in place. "Public Key Exponent" (the
// RSA public exponent or ECDSA component X), "RSA Modulus" (the modulus or
// ECDSA component Y) and "Private Key Data" (the private key of a
// signature's key). Each works on its opener's copy; the opener takes it
// back after OK when it is marked changed.

#include "burnhold/editors/core/editor_ports.h"

#include "imagetools/tim/digital_signature.h"

#include <array>
#include <string>
#include <vector>

class KeyWordsPresenter {
public:
    enum class Kind { PublicKeyExponent, RsaModulus, PrivateKeyExponent };
    // "#" then four words.
    using Row = std::array<std::string, 5>;
    struct State {
        std::string title;
        std::string sizeText;       // 1322, shown only
        std::vector<Row> rows;      // the grid
        bool gridModified = false;  // the grid's modified flag
    };

    // The column captions of the kind.
    static std::array<std::string, 5> Columns(Kind kind);

    // A public component of `key`.
    KeyWordsPresenter(Kind kind, std::string title, EditedKey& key);
    // The private key of `signature`'s key.
    KeyWordsPresenter(std::string title, CDigitalSignature& signature);

    Kind GetKind() const { return m_kind; }
    const State& View() const { return m_state; }
    State& Edit() { return m_state; }

    void Init();
    // After every reading or showing of the controls: the public exponent
    // editor marks its key changed (and its title) while the grid is
    // modified.
    void OnDataExchange();
    // A cell edit ended.
    void OnCellEdited();
    // "Reset Exponent" / "Reset Modulus".
    void OnReset();
    OkAnswer OnOk();

private:
    WordList* Component();
    uint32_t SizeInBits() const;
    void Fill();
    void ReadBack();
    void MarkChanged();

    Kind m_kind;
    std::string m_baseTitle;
    EditedKey* m_key = nullptr;
    CDigitalSignature* m_signature = nullptr;
    State m_state;
};
