#pragma once

// The operations of an initialisation package ("DDR Operations" and the
// trust-zone operations dialog): (id, name, value) settings chosen from the
// package's operation table. A DDR or GPP list is edited on a copy that OK
// stores; a trust-zone list is edited in place, so its Cancel keeps the
// edits.

#include "burnhold/editors/core/editor_ports.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class OperationsPresenter {
public:
    // "OpId", "Value".
    using Row = std::array<std::string, 2>;
    struct State {
        std::string caption;
        std::vector<Row> rows;  // 1344
        int selectedRow = -1;
        std::vector<std::string> names;  // 1345, the table's names
        int name = -1;                   // the chosen name, -1 none
        std::string id;                  // 1346
        std::string value;               // 1347
        bool fieldsEnabled = false;      // 1345 and 1347
        bool removeEnabled = false;      // 1360
        bool moveEnabled = false;        // 1361, 1362
    };

    // One list of the library's operation classes, whichever family.
    class List {
    public:
        virtual ~List() = default;
        virtual size_t Count() const = 0;
        virtual std::string Name(size_t index) const = 0;
        virtual int Id(size_t index) const = 0;
        virtual uint32_t Value(size_t index) const = 0;
        virtual void SetValue(size_t index, uint32_t value) = 0;
        // The operation takes the table entry's id, name and value.
        virtual void SetFromTable(size_t index, size_t entry) = 0;
        virtual void InsertNop(size_t at) = 0;
        virtual void Remove(size_t index) = 0;
        virtual void Swap(size_t a, size_t b) = 0;
        virtual std::vector<std::string> TableNames() const = 0;
        // Stores the edited list where it came from (no-op in place).
        virtual void Store() = 0;
    };

    // `operations` is the DDR, GPP or trust-zone operation list of a package.
    explicit OperationsPresenter(CErdBase& operations);
    ~OperationsPresenter();

    const State& View() const { return m_state; }
    State& Edit() { return m_state; }

    void Init();
    void OnRowChosen(int row);
    void OnNameChosen(int name);
    // The value typed: stored at once; the row shows the text as typed.
    void OnValueTyped();
    void OnInsert();
    void OnRemove();
    void OnMoveUp();
    void OnMoveDown();
    OkAnswer OnOk();

private:
    void Refresh();
    void ShowMarked();
    bool Marked() const;

    std::unique_ptr<List> m_list;
    State m_state;
};
