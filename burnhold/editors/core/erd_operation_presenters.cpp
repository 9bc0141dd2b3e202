/*
 * Lets a dialog edit a package's operations without knowing which family they belong to. The
 * constructor picks a list adapter from the package's type, and Init loads the table names before
 * the first display. A change goes to the adapter first; Refresh then rebuilds the rows from it
 * and ShowMarked derives the detail fields and button states from the selected row, so Refresh has
 * to come before ShowMarked. OnOk writes a copied list back. For a type without an adapter the
 * list stays null and the display stays empty.
 */
#include "burnhold/editors/core/erd_operation_presenters.h"

#include "imagetools/base/tim_lib.h"
#include "imagetools/erd/ddr_initialization.h"
#include "imagetools/erd/gpp_initialization.h"
#include "imagetools/erd/trustzone.h"

#include <utility>

namespace {

// The list of one family: `Operations` its list class, `inPlace` whether
// the dialog edits the package's own list.
template <class Operations>
class FamilyList : public OperationsPresenter::List {
public:
    using Entry = typename Operations::Entry;

    // Keeps references to the package and the table, so both must outlive the adapter. The copy is
    // taken in either mode but is read only when inPlace is false.
    FamilyList(Operations& target, const std::vector<Entry>& table, bool inPlace)
        : m_target(target), m_copy(target), m_table(table), m_inPlace(inPlace)
    {
    }

    size_t Count() const override { return Ops().size(); }
    std::string Name(size_t index) const override { return Ops()[index].GetName(); }
    int Id(size_t index) const override { return Ops()[index].GetOperationId(); }
    uint32_t Value(size_t index) const override { return Ops()[index].GetValue(); }
    void SetValue(size_t index, uint32_t value) override { Ops()[index].SetValue(value); }
    void SetFromTable(size_t index, size_t entry) override { Ops()[index] = m_table[entry]; }
    // `at` may equal Count(), which appends. The new operation is a default-constructed Entry.
    void InsertNop(size_t at) override { Ops().insert(Ops().begin() + static_cast<std::ptrdiff_t>(at), Entry()); }
    void Remove(size_t index) override { Ops().erase(Ops().begin() + static_cast<std::ptrdiff_t>(index)); }
    void Swap(size_t a, size_t b) override { std::swap(Ops()[a], Ops()[b]); }
    std::vector<std::string> TableNames() const override
    {
        std::vector<std::string> names;
        for (const Entry& entry : m_table)
            names.push_back(entry.GetName());
        return names;
    }
    void Store() override
    {
        // In place the edits are already in the target, while m_copy still holds the list as it
        // was at construction; storing it would undo them.
        if (!m_inPlace)
            m_target.GetOperations() = m_copy.GetOperations();
    }

private:
    std::vector<Entry>& Ops() { return m_inPlace ? m_target.GetOperations() : m_copy.GetOperations(); }
    const std::vector<Entry>& Ops() const { return m_inPlace ? m_target.GetOperations() : m_copy.GetOperations(); }

    Operations& m_target;
    Operations m_copy;
    const std::vector<Entry>& m_table;
    bool m_inPlace;
};

// Returns null and leaves the caption alone for other package types. The reference casts throw
// std::bad_cast if an object's class does not match the type it reports.
std::unique_ptr<OperationsPresenter::List> MakeList(CErdBase& operations, std::string& caption)
{
    switch (static_cast<ErdPackageType>(operations.GetErdType())) {
    case ErdPackageType::DDROperations:
        caption = "DDR Operations";
        return std::make_unique<FamilyList<CDDROperations>>(dynamic_cast<CDDROperations&>(operations),
                                                            CDDROperation::DDROperationTable(), false);
    case ErdPackageType::GPPOperations:
        caption = "DDR Operations";
        return std::make_unique<FamilyList<CGPPOperations>>(dynamic_cast<CGPPOperations&>(operations),
                                                            CGPPOperation::GPPOperationTable(), false);
    case ErdPackageType::TzOperations:
        caption = "Trust Zone Operations";
        return std::make_unique<FamilyList<CTzOperations>>(dynamic_cast<CTzOperations&>(operations),
                                                           CTzOperation::TzOperationTable(), true);
    default:
        return nullptr;
    }
}

}  // namespace

OperationsPresenter::OperationsPresenter(CErdBase& operations)
{
    // Assigned in the body because m_list is declared before m_state: in the initialiser list the
    // caption would be written before m_state exists.
    m_list = MakeList(operations, m_state.caption);
}

OperationsPresenter::~OperationsPresenter() = default;

bool OperationsPresenter::Marked() const
{
    // The null test comes first, so code behind Marked() may use m_list without another check.
    return m_list && m_state.selectedRow >= 0 && static_cast<size_t>(m_state.selectedRow) < m_list->Count();
}

void OperationsPresenter::Init()
{
    if (m_list)
        m_state.names = m_list->TableNames();
    Refresh();
    ShowMarked();
}

void OperationsPresenter::Refresh()
{
    m_state.rows.clear();
    if (!m_list)
        return;
    for (size_t i = 0; i < m_list->Count(); ++i)
        m_state.rows.push_back({m_list->Name(i), CTimLib::ToHex32String(m_list->Value(i))});
    // Drops a selection past the end: with three rows and row 2 selected, a removal leaves two
    // rows, 2 >= 2, so it becomes -1. Removing an earlier row keeps the index, which then marks
    // the following operation.
    if (m_state.selectedRow >= static_cast<int>(m_state.rows.size()))
        m_state.selectedRow = -1;
}

void OperationsPresenter::ShowMarked()
{
    if (Marked()) {
        const auto row = static_cast<size_t>(m_state.selectedRow);
        for (size_t k = 0; k < m_state.names.size(); ++k)
            if (m_state.names[k] == m_list->Name(row)) {
                m_state.name = static_cast<int>(k);
                m_state.id = CTimLib::ToHex32String(static_cast<uint32_t>(m_list->Id(row)));
                m_state.value = CTimLib::ToHex32String(m_list->Value(row));
                break;
            }
    } else {
        m_state.name = -1;
        m_state.id.clear();
        m_state.value.clear();
    }
    m_state.fieldsEnabled = Marked();
    m_state.removeEnabled = Marked();
    // Stays on at the first and last row too; OnMoveUp and OnMoveDown check the ends themselves.
    m_state.moveEnabled = Marked() && m_state.rows.size() >= 2;
}

void OperationsPresenter::OnRowChosen(int row)
{
    // Stored unchecked, since Marked() tests the range at each use.
    m_state.selectedRow = row;
    ShowMarked();
}

void OperationsPresenter::OnNameChosen(int name)
{
    if (!Marked() || name < 0 || name >= static_cast<int>(m_state.names.size()))
        return;
    // Overwrites the whole operation, so a value typed before is replaced by the table's.
    m_list->SetFromTable(static_cast<size_t>(m_state.selectedRow), static_cast<size_t>(name));
    m_state.name = name;
    Refresh();
    ShowMarked();
}

void OperationsPresenter::OnValueTyped()
{
    if (!Marked())
        return;
    const auto row = static_cast<size_t>(m_state.selectedRow);
    // No Refresh follows, because it would reformat the typed text through ToHex32String.
    m_list->SetValue(row, CTimLib::ParseNumberCStr(m_state.value.c_str()));
    m_state.rows[row][1] = m_state.value;
}

void OperationsPresenter::OnInsert()
{
    if (!m_list)
        return;
    // Goes after the marked row, else at the end. The selection does not follow: with row 1 marked
    // the new operation is row 2 and row 1 stays marked.
    const size_t at = Marked() ? static_cast<size_t>(m_state.selectedRow) + 1 : m_list->Count();
    m_list->InsertNop(at);
    Refresh();
    ShowMarked();
}

void OperationsPresenter::OnRemove()
{
    if (Marked())
        m_list->Remove(static_cast<size_t>(m_state.selectedRow));
    Refresh();
    ShowMarked();
}

void OperationsPresenter::OnMoveUp()
{
    if (Marked() && m_state.selectedRow > 0) {
        const auto row = static_cast<size_t>(m_state.selectedRow);
        m_list->Swap(row, row - 1);
        --m_state.selectedRow;
    }
    Refresh();
    ShowMarked();
}

void OperationsPresenter::OnMoveDown()
{
    // Keeps the swap inside the list: with three operations, row 2 gives 3 < 3 and nothing moves.
    // Otherwise the selection follows the moved operation.
    if (Marked() && static_cast<size_t>(m_state.selectedRow) + 1 < m_list->Count()) {
        const auto row = static_cast<size_t>(m_state.selectedRow);
        m_list->Swap(row, row + 1);
        ++m_state.selectedRow;
    }
    Refresh();
    ShowMarked();
}

OkAnswer OperationsPresenter::OnOk()
{
    if (m_list)
        m_list->Store();
    return OkAnswer::Accept;
}
