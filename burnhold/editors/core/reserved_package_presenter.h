#pragma once

// "Reserved Data Package": one classic reserved-data package, its kind
// chosen from a fixed list of 49 (each with its id and default rows) and
// its value words shown as rows with a parameter name and a comment. The
// rows become the package's words on OK, and only when they were changed.
// A customised-information package is edited in its own dialog.

#include "burnhold/editors/core/editor_ports.h"

#include "burnhold/controls/core/edit_list_model.h"
#include "imagetools/erd/reserved_package_data.h"

#include <string>
#include <vector>

inline constexpr const char* kChangePackageKind =
    "Changing Package ID will eliminate data from previous package.\nDo you wish to continue?";
inline constexpr const char* kNoPackageKind = "Select a Package ID or enter a custom Package ID";
inline constexpr const char* kDdrFlashMapError = "DDR_Flash_Map config error.";
inline constexpr const char* kSameVendorDdr = "Can't config the same Vendor DDR for Nand flash.";

// The processors whose DDR and flash map names NAND ids.
bool IsVestapFamily(const std::string& processorType);

class ReservedPackagePresenter {
public:
    struct DefaultRow {
        const char* value;
        const char* name;
        const char* comment;
    };
    struct Kind {
        const char* text;
        const char* id;  // "0x%08X"; empty for entry 0
        bool fixed;      // the rows of the kind are all it has
    };
    // The 49 kinds in their order.
    static const std::vector<Kind>& Kinds();
    // The rows choosing entry `index` puts into the list for this processor.
    static std::vector<DefaultRow> DefaultRows(int index, const std::string& processorType);

    // Columns of the list.
    enum Column { kValue = 0, kParam = 1, kComment = 2 };

    struct State {
        std::vector<std::string> kindEntries;  // 1176
        std::vector<std::string> kindIds;      // each entry's id text
        int kindIndex = 0;
        std::string tag;  // 1177
        bool tagEnabled = false;
        // 1182: "Longword Hex Data", "Param", "Comment"; the selection mark
        // and the modified mark are the list's.
        bhctl::EditListModel list;
        bool valueEditable = true;
        bool commentEditable = true;
        bool insertEnabled = true;    // 1178
        bool deleteEnabled = true;    // 1181
        bool moveUpEnabled = true;    // 1179
        bool moveDownEnabled = true;  // 1180
    };

    // `package` is the opener's, edited in place (the opener gives a
    // package of its own and takes it after OK).
    ReservedPackagePresenter(EditorServices services, std::string processorType, CReservedPackageData& package);

    const State& View() const { return m_state; }
    State& Edit() { return m_state; }

    void Init();
    void OnKindChosen(int index);
    void OnInsert();
    void OnDelete();
    void OnMoveUp();
    void OnMoveDown();
    OkAnswer OnOk();

private:
    bool LastIsAddRow() const;
    void FillKindDefaults();
    void UpdateRowButtons();
    void FillFromFieldPairs();
    void AddPairRows();
    void EditNera();
    void StoreRows();
    void UpdateButtons();
    void SwapRows(int a, int b);

    EditorServices m_services;
    std::string m_processorType;
    CReservedPackageData& m_package;
    int m_currentKind = -1;
    State m_state;
};
