#pragma once

// "Reserved Data": the classic reserved-data packages of one TIM and its
// extended reserved data (core register lists, packages, consumer ids),
// listed with their sizes and contents and edited through their own
// dialogs. Every command changes the descriptor at once and marks it; the
// opener takes the descriptor after OK when it reports a change.

#include "burnhold/editors/core/editor_ports.h"

#include "imagetools/tim/tim_descriptor.h"

#include <array>
#include <string>
#include <vector>

inline constexpr const char* kSelectPackageToEdit = "Select Package to Edit";

// One core register list of the extended reserved data: its row label, its
// records and the names of its registers.
struct CoreListRef {
    const char* label;
    CoreList CExtendedReservedData::* records;
    RegisterNames CExtendedReservedData::* names;
};
// The twelve lists in the order their rows are shown; the TDDR list (the
// second "DDR_Custom") is entry kTddrCoreList.
const std::vector<CoreListRef>& CoreLists();
inline constexpr size_t kTddrCoreList = 4;
// The name the package dialog gives the TDDR list.
inline constexpr const char* kTddrEntryName = "DDR_Custom (TDDR)";

class ReservedDataPresenter {
public:
    // Classic rows: "Package ID", "Size", "Data Block". Extended rows:
    // "Package ID", "#Fields", "Field(s) : Value(s)".
    using Row = std::array<std::string, 3>;
    // What an extended row stands for: an index into CoreLists(), into the
    // container's packages or into its consumer ids.
    struct ExtendedEntry {
        enum class Kind { Core, Package, Consumer } kind;
        size_t index;
    };
    struct State {
        std::vector<Row> classicRows;  // 1152
        int classicSelection = -1;
        std::vector<Row> extendedRows;  // 1153
        std::vector<ExtendedEntry> extendedEntries;
        int extendedSelection = -1;
        std::string reservedTotal;  // 1150
        std::string extendedTotal;  // 1154
        bool titleMark = false;
    };

    // `descriptor` is the opener's copy, edited in place.
    ReservedDataPresenter(EditorServices services, CTimDescriptor& descriptor);

    const State& View() const { return m_state; }
    State& Edit() { return m_state; }

    void Init() { Refresh(); }
    void OnAddClassic();
    void OnEditClassic();
    void OnMoveUp();
    void OnMoveDown();
    void OnDeleteClassic();
    void OnAddExtended();
    void OnEditExtended();
    void OnDeleteExtended();
    OkAnswer OnOk() { return OkAnswer::Accept; }

    // The lists and totals, rebuilt from the descriptor. Core records whose
    // register has no name under the current processor are dropped.
    void Refresh();
    // Column 2 of an extended package row.
    static std::string PackageText(const CErdBase& package);

private:
    void Mark();
    bool EditCore(size_t core, const std::string& name);
    void EditPackage(size_t index);
    void EditConsumer(size_t index);
    // Replaces every `from` PID of every consumer id by `to`.
    void RenamePid(const std::string& from, const std::string& to);

    EditorServices m_services;
    CTimDescriptor& m_descriptor;
    State m_state;
};
