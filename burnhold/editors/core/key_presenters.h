#pragma once

// The key section of a TIM: "Keys" lists the keys of the opener's copy of
// a TIM descriptor and inserts, edits, reorders and removes them (at most
// three); "Key" edits one key: id and tag, hash, algorithm, size and its
// public components, with an optional fill from the sample words.

#include "burnhold/editors/core/editor_ports.h"

#include "imagetools/tim/tim_descriptor.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr const char* kMaximumKeys =
    "Maximum of 3 Keys already defined.  Delete a key if you wish to add another.";

class KeysPresenter {
public:
    // "Key ID", "Key Tag", "Hash Algorithm", "Component Size".
    using Row = std::array<std::string, 4>;
    struct State {
        std::vector<Row> rows;  // 1306
        int selectionMark = -1;
        int selectedRow = -1;   // the first selected row
    };

    KeysPresenter(EditorServices services, CTimDescriptor& descriptor);

    const State& View() const { return m_state; }
    State& Edit() { return m_state; }

    void Init() { Refill(); }
    void OnInsert();
    void OnEdit();
    void OnMoveUp();
    void OnMoveDown();
    void OnRemove();
    OkAnswer OnOk() { return OkAnswer::Accept; }

private:
    void Refill();
    void Changed();

    EditorServices m_services;
    CTimDescriptor& m_descriptor;
    State m_state;
};

class KeyPresenter {
public:
    struct KeyIdEntry {
        const char* tag;
        const char* hex;
    };
    static const std::vector<KeyIdEntry>& KeyIdEntries();
    // The lists of a TIM of this version.
    static std::vector<std::string> HashEntries(uint32_t timVersion);
    static std::vector<std::string> EncryptEntries(uint32_t timVersion);

    struct State {
        std::vector<std::string> hashEntries;     // 1313
        std::vector<std::string> encryptEntries;  // 1065
        std::vector<std::string> sizeEntries;     // 1314
        int keyIdIndex = -1;        // 1307: the entry shown; -1 shows keyIdText
        std::string keyIdText;      // 1307's text
        std::string keyTag;         // 1308
        bool keyTagEnabled = true;
        int hashIndex = -1;
        int encryptIndex = -1;      // -1 shows encryptText
        std::string encryptText;
        int sizeIndex = -1;
        std::string firstComponentText;   // 1298
        std::string secondComponentText;  // 1299
    };

    // `descriptor` is the opener's, read for the TIM version and the number
    // of keys; `key` the key edited.
    KeyPresenter(EditorServices services, const CTimDescriptor& descriptor, EditedKey& key);

    const State& View() const { return m_state; }
    State& Edit() { return m_state; }

    void Init();
    // 1307: an entry chosen, or a text typed (the state holds it).
    void OnKeyIdChosen(int index);
    void OnKeyIdTyped();
    // 1308 typed into (the state holds the text).
    void OnKeyTagEdited();
    void OnHashChosen(int index);
    void OnSizeChosen(int index);
    void OnEncryptChosen(int index);
    void OnFirstComponent();
    void OnSecondComponent();
    void OnSampleKey();
    OkAnswer OnOk() { return OkAnswer::Accept; }

private:
    void Refresh();
    CComponentKey& Key() { return KeyOf(m_key); }
    // The key becomes an ECDSA or RSA object as its algorithm asks.
    void MatchKeyClass();
    void EditComponent(PublicComponent component, const char* title);

    EditorServices m_services;
    uint32_t m_timVersion;
    size_t m_keyCount;
    EditedKey& m_key;
    State m_state;
};
