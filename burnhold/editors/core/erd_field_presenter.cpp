/*
 * Offers the registers of a reserved-data package as items and writes one (register index, value)
 * record into the caller's list on OK. Init must run first: it corrects the caller's row and
 * builds the items, and without an item OnOk accepts and changes nothing. In edit mode the item's
 * number is the record's position, which UpdateValue reads and OnOk writes. In insert mode OnOk
 * finds the register index again from the chosen text.
 */
#include "burnhold/editors/core/erd_field_presenter.h"

#include "imagetools/base/tim_lib.h"

#include <algorithm>
#include <cstddef>

namespace {

// An insert into one of these packages replaces the whole list, which then holds exactly one
// record.
bool IsSingleRecordEntry(const std::string& name)
{
    return name == "OpMode" || name == "OpDiv";
}

}  // namespace

PackageFieldPresenter::PackageFieldPresenter(bool insert, const std::string& name, int& row,
                                             const std::vector<std::string>* fieldNames,
                                             std::vector<CoreRecord>& records)
    : m_insert(insert), m_row(row), m_names(fieldNames), m_records(records)
{
    m_state.packageId = name;
}

bool PackageFieldPresenter::IsConsumerIdField(size_t nameIndex) const
{
    // Only position 0 can be the consumer id. A null or empty name list gives false before its
    // front is read.
    return nameIndex == 0 && IsSingleRecordEntry(m_state.packageId) && m_names && !m_names->empty() &&
           (*m_names)[0].find("CONSUMER_ID") != std::string::npos;
}

void PackageFieldPresenter::Init()
{
    if (m_names) {
        const int count = static_cast<int>(m_records.size());
        if (m_row < 0)
            m_row = 0;
        // A row equal to the count is let through: an insert then appends, while an edit gets no
        // item. With 3 records, row 5 becomes 2 and row 3 stays.
        if (m_row > count)
            m_row = count > 0 ? count - 1 : 0;
        const auto add = [this](const std::string& text, int number) {
            m_state.fieldItems.push_back(text);
            m_itemNumbers.push_back(number);
        };
        if (m_insert && m_state.packageId != "DATA") {
            for (size_t i = 0; i < m_names->size(); ++i)
                if (!IsConsumerIdField(i))
                    add((*m_names)[i], static_cast<int>(i));
        } else if (m_insert) {
            // The next DATA register is numbered one past the names: with 4 names the item is
            // DATA[4]. OnOk gives it the same index when its text is not among the names.
            const int next = static_cast<int>(m_names->size());
            add("DATA[" + std::to_string(next) + "]", next);
        } else if (m_row < count) {
            // Edit: the record at the row, under its register's name. A
            // record without a name (or the consumer-id field) gets no item.
            const uint32_t index = m_records[static_cast<size_t>(m_row)].FieldIndex;
            if (index < m_names->size() && !IsConsumerIdField(index))
                add((*m_names)[index], m_row);
        }
    }
    m_state.selectedItem = m_state.fieldItems.empty() ? -1 : 0;
    UpdateValue();
    m_state.modified = false;
}

void PackageFieldPresenter::UpdateValue()
{
    m_state.fieldEnabled = !m_state.fieldItems.empty();
    m_state.valueEnabled = m_state.selectedItem >= 0;
    if (!m_insert && m_state.selectedItem >= 0) {
        const auto position = static_cast<size_t>(m_itemNumbers[static_cast<size_t>(m_state.selectedItem)]);
        if (position < m_records.size())
            m_state.value = CTimLib::ToHex32String(m_records[position].Value);
    }
}

void PackageFieldPresenter::OnFieldChosen(int item)
{
    if (item < 0 || item >= static_cast<int>(m_state.fieldItems.size()))
        return;
    m_state.selectedItem = item;
    // In insert mode this zero stays; in edit mode UpdateValue replaces it with the record's
    // stored value, dropping what was typed.
    m_state.value = "0x00000000";
    m_state.modified = true;
    UpdateValue();
}

OkAnswer PackageFieldPresenter::OnOk()
{
    if (m_state.selectedItem < 0 || m_state.selectedItem >= static_cast<int>(m_state.fieldItems.size()))
        return OkAnswer::Accept;
    const uint32_t value = CTimLib::ParseNumberCStr(m_state.value.c_str());
    const std::string& chosen = m_state.fieldItems[static_cast<size_t>(m_state.selectedItem)];
    if (m_insert && m_names) {
        uint32_t index = 0;
        bool found = false;
        for (size_t i = 0; i < m_names->size() && !found; ++i)
            if ((*m_names)[i] == chosen) {
                index = static_cast<uint32_t>(i);
                found = true;
            }
        if (!found && m_state.packageId == "DATA") {
            index = static_cast<uint32_t>(m_names->size());
            found = true;
        }
        if (!found)
            return OkAnswer::Accept;
        // Cleared before the position is worked out, so the new record lands at 0. Without the
        // clear, row 1 of 3 records gives position 2.
        if (IsSingleRecordEntry(m_state.packageId))
            m_records.clear();
        // Right after the record at the row; appended at or past the last.
        const size_t at = std::min(static_cast<size_t>(std::max(m_row, 0)) + 1, m_records.size());
        m_records.insert(m_records.begin() + static_cast<std::ptrdiff_t>(at), CoreRecord{index, value});
    } else if (!m_insert) {
        const auto position = static_cast<size_t>(m_itemNumbers[static_cast<size_t>(m_state.selectedItem)]);
        if (position < m_records.size())
            m_records[position].Value = value;
    }
    return OkAnswer::Accept;
}
