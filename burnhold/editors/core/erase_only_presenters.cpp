/*
 * Edits the erase-only areas of a BLF through two presenters. The list presenter shows the BLF's
 * own areas followed by pending additions as one numbered list, and hands a set of plain fields to
 * a child dialog for one area. The area presenter copies such fields into its state, checks what
 * was typed and writes them back when every check has passed. Rows and areas are matched by
 * position, so the order in which the two lists are joined must stay the same everywhere.
 */
#include "burnhold/editors/core/erase_only_presenters.h"

#include "imagetools/base/text_utils.h"
#include "imagetools/imgprep/blf_info.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

// An unsigned decimal integer, as the partition field takes it.
bool ReadUnsigned(const std::string& text, uint32_t& value)
{
    // Blanks around the number are accepted, while blanks inside it fail the digit test.
    const std::string trimmed = CTimLib::TrimWSCopy(text);
    // The digit test has to come before strtoull, which would take a minus sign and wrap "-1" to a
    // huge value.
    if (trimmed.empty() || trimmed.find_first_not_of("0123456789") != std::string::npos)
        return false;
    // strtoull sets errno on overflow but does not clear it on success, so an old error would
    // otherwise refuse a good number.
    errno = 0;
    const unsigned long long read = std::strtoull(trimmed.c_str(), nullptr, 10);
    // 4294967295 is the largest value accepted; 4294967296 no longer fits uint32_t and is refused.
    if (errno != 0 || read > 0xFFFFFFFFull)
        return false;
    value = static_cast<uint32_t>(read);
    return true;
}

}  // namespace

// ---- The list -----------------------------------------------------------------

EraseOnlyPresenter::EraseOnlyPresenter(EditorServices services, BlfInfo& info) : m_services(services), m_info(info) {}

// The pointers are borrowed from the two owning lists, and one is valid until its area is erased.
// Callers index the result by row number.
std::vector<EraseOnlyArea*> EraseOnlyPresenter::Areas() const
{
    std::vector<EraseOnlyArea*> areas;
    for (const auto& area : m_info.EraseOnlyAreas)
        areas.push_back(area.get());
    for (const auto& area : m_pending)
        areas.push_back(area.get());
    return areas;
}

void EraseOnlyPresenter::Refill()
{
    State& s = m_state;
    s.rows.clear();
    for (const EraseOnlyArea* area : Areas()) {
        // The row count before the push gives an index starting at 1. The partition is shown as
        // signed, so 4294967295 appears as -1.
        s.rows.push_back({std::to_string(s.rows.size() + 1), area->FlashStartAddress, area->Size,
                          std::to_string(static_cast<int32_t>(area->Partition))});
    }
    s.areaCount = std::to_string(s.rows.size());
    s.editEnabled = !s.rows.empty();
    // After a deletion the old selection may lie past the last row; it is then cleared, not moved
    // to another row.
    if (s.selectedRow >= static_cast<int>(s.rows.size()))
        s.selectedRow = -1;
}

void EraseOnlyPresenter::OnAdd()
{
    EraseAreaFields fields{"0x0000000000", "0x00000000", 0, false};
    if (m_services.children.EraseArea(m_info, fields) == DialogResult::Ok) {
        // The area is created after Ok and goes to m_pending, so the BLF's list does not see it
        // until OnOk.
        auto area = std::make_unique<EraseOnlyArea>();
        area->FlashStartAddress = fields.startAddress;
        area->Size = fields.eraseSize;
        area->Partition = fields.partition;
        area->Enable = fields.enable ? 1 : 0;
        m_pending.push_back(std::move(area));
    }
    Refill();
}

void EraseOnlyPresenter::OnEdit()
{
    const std::vector<EraseOnlyArea*> areas = Areas();
    const int row = m_state.selectedRow;
    if (row >= 0 && row < static_cast<int>(areas.size())) {
        EraseOnlyArea& area = *areas[static_cast<size_t>(row)];
        // The child works on a copy of the values, so without Ok the area keeps its old ones.
        EraseAreaFields fields{area.FlashStartAddress, area.Size, area.Partition, area.Enable != 0};
        if (m_services.children.EraseArea(m_info, fields) == DialogResult::Ok) {
            area.Size = fields.eraseSize;
            area.FlashStartAddress = fields.startAddress;
            area.Partition = fields.partition;
            area.Enable = fields.enable ? 1 : 0;
        }
    }
    Refill();
}

void EraseOnlyPresenter::OnDelete()
{
    const int row = m_state.selectedRow;
    // Nothing is asked about, nor deleted, without a row to delete.
    if (row < 0 || row >= static_cast<int>(m_state.rows.size())) {
        Refill();
        return;
    }
    if (m_services.prompter.Ask("Do you want to Delete this item?", {}, bhctl::BoxIcon::Error, false) !=
        bhctl::BoxAnswer::Yes)
        return;
    // The row may belong to either list, so the area is looked up by its pointer: first among the
    // additions, otherwise in the BLF's list, where it must then be, as Areas() draws on these two
    // alone. Once erased, the pointer must not be used again.
    const EraseOnlyArea* area = Areas()[static_cast<size_t>(row)];
    const auto pending = std::find_if(m_pending.begin(), m_pending.end(),
                                      [&](const auto& added) { return added.get() == area; });
    if (pending != m_pending.end()) {
        m_pending.erase(pending);
    } else {
        auto& list = m_info.EraseOnlyAreas;
        list.erase(std::find_if(list.begin(), list.end(), [&](const auto& kept) { return kept.get() == area; }));
    }
    m_state.selectedRow = -1;
    Refill();
}

OkAnswer EraseOnlyPresenter::OnOk()
{
    for (auto& area : m_pending)
        m_info.EraseOnlyAreas.push_back(std::move(area));
    // The moves leave null pointers behind; without the clear, a later Refill would dereference
    // them and a second OK would add them to the BLF.
    m_pending.clear();
    return OkAnswer::Accept;
}

// ---- One area -------------------------------------------------------------------

EditEraseOnlyPresenter::EditEraseOnlyPresenter(EditorServices services, const BlfInfo& info,
                                               EraseAreaFields& fields)
    : m_services(services), m_info(info), m_fields(fields)
{
}

void EditEraseOnlyPresenter::Init()
{
    m_state.startAddress = m_fields.startAddress;
    m_state.eraseSize = m_fields.eraseSize;
    m_state.partition = std::to_string(m_fields.partition);
    m_state.enable = m_fields.enable;
}

// Shows the reason and keeps the dialog open, so that OnOk can refuse in a single return.
OkAnswer EditEraseOnlyPresenter::Refuse(const char* text)
{
    m_services.prompter.Show(text, {}, bhctl::BoxIcon::Warning);
    return OkAnswer::Stay;
}

// The checks run in order and the first failure ends them, leaving both the fields and the typed
// state untouched.
OkAnswer EditEraseOnlyPresenter::OnOk()
{
    State& s = m_state;
    uint32_t partition = 0;
    if (!ReadUnsigned(s.partition, partition))
        return Refuse("Please enter a positive integer.");
    if (Contains(s.eraseSize, "_") || Contains(s.startAddress, "_"))
        return Refuse("please reset hex data because it is include _ !! ");
    // The fields keep what was typed until every check has passed.
    std::string start = s.startAddress;
    // The numeric address serves the range and alignment tests, while the text in start is
    // rewritten to the width the BLF version calls for.
    const uint64_t address = StringToUInt64(start);
    if (Is40BitBlf(m_info.Blf_Version_Number)) {
        start = CTimLib::ToHex40String(address);
    } else {
        // A BLF of 32-bit addresses cannot hold a start beyond them.
        if (address > 0xFFFFFFFFull)
            return Refuse("Please set StartAddress in 8 bits for it is V2.0.0");
        start = CTimLib::ToHex32String(CTimLib::ParseNumber(s.startAddress));
    }
    // The first matching family sets the alignment, and a family matching none of the three has no
    // alignment check. For eMMC the step is 0x80000 (512K): 0x100000 passes, 0x90000 leaves
    // 0x10000 and is refused. That same 0x90000 passes for SPI-NOR, whose step is 0x10000.
    const std::string& family = m_info.Flash_Family;
    if (Contains(family, "eMMC")) {
        if (address % 0x80000 != 0)
            return Refuse("EraseStartAddress is illegal, please set it in 512K bytes aligned value!!! ");
    } else if (Contains(family, "NAND")) {
        if (address % 0x20000 != 0)
            return Refuse("EraseStartAddress is illegal, please set it in 128K bytes aligned value!!! ");
    } else if (Contains(family, "SPI-NOR")) {
        if (address % 0x10000 != 0)
            return Refuse("EraseStartAddress is illegal, please set it in 64K bytes aligned value!!! ");
    }
    // The state takes the rewritten text too, so the view and the fields agree after OK.
    s.startAddress = start;
    s.eraseSize = CTimLib::ToHex32String(CTimLib::ParseNumber(s.eraseSize));
    m_fields.startAddress = s.startAddress;
    m_fields.eraseSize = s.eraseSize;
    m_fields.partition = partition;
    m_fields.enable = s.enable;
    return OkAnswer::Accept;
}
