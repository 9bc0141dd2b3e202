#pragma once

// The NAND configurations of a BLF: image lists per boot flash signature
// and, within one, per NAND id with its NAND size. "Multiple Nand Config
// Dialog" lists and changes them in place (Cancel puts back the list as it
// was when it opened); "Nand Image Config Dialog" edits one NAND id
// configuration (Cancel puts that one back).

#include "burnhold/editors/core/image_config_list.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct NandBootSignature {
    const char* name;
    uint32_t value;
};
// The boot flash signatures offered, in order.
const std::vector<NandBootSignature>& NandBootSignatureTable();

using NandLists = std::vector<std::unique_ptr<NandImageList>>;
NandLists CopyNandLists(const NandLists& lists);

class MultiNandConfigPresenter {
public:
    // "Nand ID", "Flash Boot Signature", "Nand Size", "Images ID".
    using Row = std::array<std::string, 4>;
    struct State {
        std::vector<Row> rows;
        int selectedRow = -1;  // 1081
    };

    MultiNandConfigPresenter(EditorServices services, NandLists& lists, std::vector<std::string> choices);

    const State& View() const { return m_state; }
    State& Edit() { return m_state; }
    bool Modified() const { return m_modified; }

    void Init();
    void OnAdd();
    void OnEdit();
    void OnDelete();
    OkAnswer OnOk() { return OkAnswer::Accept; }
    // The dialog closes with Cancel: whatever it changed is put back.
    void OnCancel();

private:
    struct Place {
        NandImageList* signature;
        NandIdImageList* id;
    };
    Row RowOf(const Place& place) const;
    void Refill();
    std::vector<std::string> IdsInUse(const NandIdImageList* except) const;
    // The entry goes under the first signature of the same value, or a new
    // one at the end; its place is returned.
    Place File(std::unique_ptr<NandIdImageList> entry, const std::string& signature);
    std::unique_ptr<NandIdImageList> Unfile(const Place& place);

    EditorServices m_services;
    NandLists& m_lists;
    std::vector<std::string> m_choices;
    NandLists m_backup;
    std::vector<Place> m_places;
    State m_state;
    bool m_modified = false;
};

class NandImgCfgPresenter {
public:
    static const std::vector<int>& SizesInMb();
    static constexpr const char* kNoSizeChosen = "Please choose Nand Size!";
    static constexpr const char* kNoSignatureChosen = "Please choose Boot Flash Signature!";

    struct State {
        std::string title;
        int sizeIndex = -1;           // 1075; -1 none (also for a typed text)
        int signatureIndex = -1;      // 1086; -1 none
        std::string signatureText;    // 1086's text when typed (not an entry)
        std::string nandId;           // 1035
        std::vector<ImageConfigList::Row> rows;  // 1082
        int selectedRow = -1;
    };

    NandImgCfgPresenter(EditorServices services, std::string& signature, NandIdImageList& entry,
                        std::vector<std::string> choices, std::vector<std::string> idsInUse);

    const State& View() const { return m_state; }
    State& Edit() { return m_state; }

    void Init();
    void OnAddImage();
    void OnEditImage();
    void OnDeleteImage();
    OkAnswer OnOk();
    void OnCancel();

private:
    void Refill() { m_state.rows = m_list.Rows(); }

    EditorServices m_services;
    std::string& m_signature;
    NandIdImageList& m_entry;
    std::vector<std::string> m_choices;
    std::vector<std::string> m_idsInUse;
    NandIdImageList m_backup;
    ImageConfigList m_list;
    State m_state;
};
