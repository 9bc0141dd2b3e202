/*
 * Edits an instruction script as a table, and a single instruction through its property dialog.
 * The list commands change the caller's vector directly, with no OK step, and each ends in
 * Refresh, which rebuilds rows and button states from the script. Insert and edit hand a copy of
 * one instruction to the dialog and take it back only on Ok. The property presenter keeps the
 * chosen prototype in m_working, shows it through RefreshFields, and builds a new instruction from
 * the typed texts in OnOk.
 */
#include "burnhold/editors/core/erd_instruction_presenters.h"

#include "imagetools/base/tim_lib.h"

#include <cctype>
#include <cstddef>
#include <utility>

namespace {

constexpr const char* kBadParameterCount = "The Number of Parameters must be 0 to 5.";

}  // namespace

// ---- Instructions ---------------------------------------------------------------

InstructionsPresenter::InstructionsPresenter(EditorServices services, std::vector<CInstruction>& script)
    : m_services(services), m_script(script)
{
}

void InstructionsPresenter::Refresh()
{
    m_state.rows.clear();
    for (const CInstruction& instruction : m_script) {
        Row row;
        row[0] = instruction.GetName();
        // Columns 1 to 5 hold the parameters and column 6 the comment; a slot past the
        // instruction's count leaves its cell empty.
        for (unsigned k = 0; k < CInstruction::kMaxParameters; ++k)
            if (k < instruction.GetParameterCount())
                row[1 + k] = CTimLib::ToHex32String(instruction.GetParameterValues()[k]);
        row[6] = instruction.GetComment();
        m_state.rows.push_back(std::move(row));
    }
    if (m_state.selectedRow >= static_cast<int>(m_state.rows.size()))
        m_state.selectedRow = -1;
    m_state.editEnabled = !m_script.empty();
    m_state.moveEnabled = m_script.size() >= 2;
}

void InstructionsPresenter::OnInsert()
{
    // With row 1 of 4 selected the position is 2. The row must not lie past the end, where the
    // insert would be undefined; Refresh clears such a selection.
    const size_t at = m_state.selectedRow >= 0 ? static_cast<size_t>(m_state.selectedRow) + 1 : m_script.size();
    // The NOP joins the script at once; the dialog's Cancel leaves it so.
    m_script.insert(m_script.begin() + static_cast<std::ptrdiff_t>(at), CInstruction());
    CInstruction edited = m_script[at];
    if (m_services.children.Instruction(edited) == DialogResult::Ok)
        m_script[at] = edited;
    m_state.selectedRow = static_cast<int>(at);
    Refresh();
}

void InstructionsPresenter::OnEdit()
{
    const int row = m_state.selectedRow;
    if (row >= 0 && row < static_cast<int>(m_script.size())) {
        CInstruction edited = m_script[static_cast<size_t>(row)];
        if (m_services.children.Instruction(edited) == DialogResult::Ok)
            m_script[static_cast<size_t>(row)] = edited;
    }
    Refresh();
}

void InstructionsPresenter::OnDelete()
{
    const int row = m_state.selectedRow;
    // The next instruction slides into the selected row and becomes the selection; after the last
    // one is deleted Refresh clears it.
    if (row >= 0 && row < static_cast<int>(m_script.size()))
        m_script.erase(m_script.begin() + row);
    Refresh();
}

void InstructionsPresenter::OnMoveUp()
{
    const int row = m_state.selectedRow;
    // The selection follows the instruction, so repeated moves carry the same one. Row 0 has
    // nothing above it and stays.
    if (row > 0 && row < static_cast<int>(m_script.size())) {
        std::swap(m_script[static_cast<size_t>(row)], m_script[static_cast<size_t>(row) - 1]);
        m_state.selectedRow = row - 1;
    }
    Refresh();
}

void InstructionsPresenter::OnMoveDown()
{
    const int row = m_state.selectedRow;
    if (row >= 0 && row + 1 < static_cast<int>(m_script.size())) {
        std::swap(m_script[static_cast<size_t>(row)], m_script[static_cast<size_t>(row) + 1]);
        m_state.selectedRow = row + 1;
    }
    Refresh();
}

// ---- Instruction Property Dialog ---------------------------------------------------

const std::vector<std::string>& InstructionPropertyPresenter::OpCodeNames()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        // Built once in the order of InstructionTable, so a position in this list also indexes the
        // table in OnOpCodeChosen and OnOk.
        for (const CInstruction& entry : CInstruction::InstructionTable())
            all.push_back(entry.GetName());
        return all;
    }();
    return names;
}

InstructionPropertyPresenter::InstructionPropertyPresenter(EditorServices services, CInstruction& instruction)
    : m_services(services), m_instruction(instruction), m_working(instruction)
{
}

void InstructionPropertyPresenter::Init()
{
    // The first entry stays chosen when the instruction's name is not in the table, as
    // RefreshFields changes the choice only on a match. The table must not be empty.
    m_state.opCode = 0;
    m_state.opCodeText = OpCodeNames()[0];
    RefreshFields();
}

void InstructionPropertyPresenter::RefreshFields()
{
    const auto& names = OpCodeNames();
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == m_working.GetName()) {
            m_state.opCode = static_cast<int>(i);
            m_state.opCodeText = names[i];
            break;
        }
    m_state.parameterCount = std::to_string(m_working.GetParameterCount());
    m_state.comment = m_working.GetComment();
    for (unsigned k = 0; k < CInstruction::kMaxParameters; ++k) {
        // Slots past the count are blanked, so nothing of an earlier op code stays on show.
        const bool used = k < m_working.GetParameterCount();
        m_state.descriptions[k] = used ? m_working.GetParameterNames()[k] : std::string();
        m_state.values[k] = used ? CTimLib::ToHex32String(m_working.GetParameterValues()[k]) : std::string();
        m_state.parameterEnabled[k] = used && m_state.opCode >= 0;
    }
}

void InstructionPropertyPresenter::OnOpCodeChosen(int position)
{
    const auto& table = CInstruction::InstructionTable();
    if (position < 0 || position >= static_cast<int>(table.size()))
        return;
    // The prototype of the chosen name: what was typed before is dropped.
    m_working = table[static_cast<size_t>(position)];
    m_state.opCode = position;
    RefreshFields();
}

OkAnswer InstructionPropertyPresenter::OnOk()
{
    // Leading decimal digits; none give 0.
    uint64_t count = 0;
    size_t digits = 0;
    // Stopping once the count passes 32 bits keeps a long digit string from overflowing the 64-bit
    // sum. The text 3x gives 3; 12 is read whole and refused below.
    while (digits < m_state.parameterCount.size() &&
           std::isdigit(static_cast<unsigned char>(m_state.parameterCount[digits])) && count <= 0xFFFFFFFFu) {
        count = count * 10 + static_cast<uint64_t>(m_state.parameterCount[digits] - '0');
        ++digits;
    }
    // The instruction has five parameter slots; a larger count would index
    // past them.
    if (count > CInstruction::kMaxParameters) {
        m_services.prompter.Show(kBadParameterCount, {}, bhctl::BoxIcon::Warning);
        return OkAnswer::Stay;
    }
    const auto& table = CInstruction::InstructionTable();
    // The code comes from the table position, the name from opCodeText. A position outside the
    // table falls back to the working instruction's code.
    const int code = m_state.opCode >= 0 && m_state.opCode < static_cast<int>(table.size())
                         ? table[static_cast<size_t>(m_state.opCode)].GetCode()
                         : m_working.GetCode();
    // Slots at or past the count keep the working instruction's names and values: a count of 2
    // replaces slots 0 and 1 only.
    CInstruction::ParameterNames names = m_working.GetParameterNames();
    CInstruction::ParameterValues values = m_working.GetParameterValues();
    for (unsigned k = 0; k < count; ++k) {
        names[k] = m_state.descriptions[k];
        values[k] = CTimLib::ParseNumber(static_cast<const std::string&>(m_state.values[k]));
    }
    CInstruction result(code, m_state.opCodeText, static_cast<unsigned>(count), names);
    result.GetParameterValues() = values;
    result.SetComment(m_state.comment);
    m_instruction = result;
    return OkAnswer::Accept;
}
