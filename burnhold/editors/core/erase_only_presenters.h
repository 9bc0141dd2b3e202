#pragma once

// The erase-only areas of a BLF: "Erase only Areas Property" lists them
// and adds, edits and deletes them; "Erase only Area Property" edits one
// and checks its start address against the flash family. Additions join
// the BLF's list on OK of the list; edits and deletions take effect at
// once.

#include "burnhold/editors/core/editor_ports.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

class EraseOnlyPresenter {
public:
    // "Index", "Flash Start Address", "Erase Length", "Partition".
    using Row = std::array<std::string, 4>;
    struct State {
        std::string areaCount;  // 1033
        std::vector<Row> rows;  // 1032
        int selectedRow = -1;
        bool editEnabled = false;  // 1035 and 1036
    };

    EraseOnlyPresenter(EditorServices services, BlfInfo& info);

    const State& View() const { return m_state; }
    State& Edit() { return m_state; }

    void Init() { Refill(); }
    void OnAdd();
    void OnEdit();
    void OnDelete();
    OkAnswer OnOk();
    // Cancel: the additions are dropped.
    void OnCancel() { m_pending.clear(); }

private:
    // The areas of the rows: the BLF's list, then the additions.
    std::vector<EraseOnlyArea*> Areas() const;
    void Refill();

    EditorServices m_services;
    BlfInfo& m_info;
    std::vector<std::unique_ptr<EraseOnlyArea>> m_pending;
    State m_state;
};

class EditEraseOnlyPresenter {
public:
    struct State {
        std::string startAddress;  // 1029 (40-bit hex edit)
        std::string eraseSize;     // 1030
        std::string partition;     // 1025, unsigned decimal
        bool enable = false;       // 1032
    };

    EditEraseOnlyPresenter(EditorServices services, const BlfInfo& info, EraseAreaFields& fields);

    const State& View() const { return m_state; }
    State& Edit() { return m_state; }

    void Init();
    // OK: the fields take the checked and rewritten values.
    OkAnswer OnOk();

private:
    OkAnswer Refuse(const char* text);

    EditorServices m_services;
    const BlfInfo& m_info;
    EraseAreaFields& m_fields;
    State m_state;
};
