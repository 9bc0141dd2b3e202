/*
 * Reads a script of boot instructions from text, holds it as a list, and writes it out as text or
 * as package words. ParseText copies a table entry for each instruction line, fills in its values
 * and appends it to m_instructions. Size, count and words all come from one walk, ForEachExpanded,
 * which turns the rows of a PP table into plain WRITE instructions, so the three agree. The list
 * itself keeps the table unexpanded, so WriteText gives back the header and its rows.
 */
#include "imagetools/erd/instructions.h"

#include <algorithm>
#include <istream>
#include <ostream>

#include "imagetools/erd/reserved_package_data.h"

namespace {

// A search for this text also finds the end line, since "End_Instructions" contains it. Both are
// static std::string objects because the section name getters return references to them.
const std::string kInstructionsSection = "Instructions";
const std::string kInstructionsEnd = "End_Instructions";

std::vector<CInstruction> BuildInstructionTable()
{
    // The lists do not own their elements: the arrays behind `parameters` live only as long as
    // `rows`, so the names are copied into strings before the function returns.
    struct Row {
        int code;
        const char* name;
        std::initializer_list<const char*> parameters;
    };
    // Names are matched exactly when a script is read, and an ordinary instruction's code becomes
    // its first word, so both belong to the format. The two PP codes never reach the words.
    const Row rows[] = {
        {0, "NOP", {}},
        {1, "WRITE", {"Address", "Value"}},
        {2, "READ", {"Address", "Number of Reads"}},
        {3, "DELAY", {"Value"}},
        {4, "WAIT_FOR_BIT_SET", {"Address", "Mask", "TimeOut Value"}},
        {5, "WAIT_FOR_BIT_CLEAR", {"Address", "Mask", "TimeOut Value"}},
        {6, "AND_VAL", {"Address", "Value"}},
        {7, "OR_VAL", {"Address", "Value"}},
        {8, "SET_BITFIELD", {"Address", "Mask", "Value"}},
        {9, "WAIT_FOR_BIT_PATTERN", {"Address", "Mask", "Value", "TimeoutValue"}},
        {10, "TEST_IF_ZERO_AND_SET", {"TestAddress", "TestMask", "SetAddress", "SetMask", "SetValue"}},
        {11, "TEST_IF_NOT_ZERO_AND_SET", {"TestAddress", "TestMask", "SetAddress", "SetMask", "SetValue"}},
        {12, "LOAD_SM_ADDR", {"ScratchMemory", "Address"}},
        {13, "LOAD_SM_VAL", {"ScratchMemory", "Value"}},
        {14, "STORE_SM_ADDR", {"ScratchMemory", "Address"}},
        {15, "MOV_SM_SM", {"DestScratchMemory", "SrcScratchMemory"}},
        {16, "RSHIFT_SM_VAL", {"ScratchMemory", "Value"}},
        {17, "LSHIFT_SM_VAL", {"ScratchMemory", "Value"}},
        {18, "AND_SM_VAL", {"ScratchMemory", "Value"}},
        {19, "OR_SM_VAL", {"ScratchMemory", "Value"}},
        {20, "OR_SM_SM", {"DestScratchMemory", "SrcScratchMemory"}},
        {21, "AND_SM_SM", {"DestScratchMemory", "SrcScratchMemory"}},
        {22, "TEST_SM_IF_ZERO_AND_SET",
         {"TestScratchMemoryID", "TestMask", "SetScratchMemoryID", "SetMask", "SetValue"}},
        {23, "TEST_SM_IF_NOT_ZERO_AND_SET",
         {"TestScratchMemoryID", "TestMask", "SetScratchMemoryID", "SetMask", "SetValue"}},
        {24, "LABEL", {"Label"}},
        {25, "TEST_ADDR_AND_BRANCH", {"TestAddress", "TestMask", "TestValue", "Operation", "BranchLabel"}},
        {26, "TEST_SM_AND_BRANCH", {"ScratchMemoryID", "Mask", "Value", "Operation", "BranchLabel"}},
        {27, "BRANCH", {"Label"}},
        {28, "END", {}},
        {29, "ADD_SM_VAL", {"ScratchMemoryID", "Value"}},
        {30, "ADD_SM_SM", {"DestScratchMemoryID", "SrcScratchMemoryID"}},
        {31, "SUB_SM_VAL", {"ScratchMemoryID", "Value"}},
        {32, "SUB_SM_SM", {"DestScratchMemoryID", "SrcScratchMemoryID"}},
        {33, "LOAD_SM_FROM_ADDR_IN_SM", {"DestScratchMemoryID", "SrcScratchMemoryID"}},
        {34, "STORE_SM_TO_ADDR_IN_SM", {"SrcScratchMemoryID", "DestScratchMemoryID"}},
        {CInstruction::kPpWrite, "PP_WRITE", {"Offset", "Value", "Index"}},
        {CInstruction::kPpTableHeader, "PP_TABLEHEADER", {"Offset", "Value", "Index"}},
    };
    std::vector<CInstruction> table;
    for (const Row& row : rows) {
        CInstruction::ParameterNames names;
        // This copy relies on a row listing at most kMaxParameters names, which is five; the
        // constructor's clamp runs only afterwards. A shorter row leaves the remaining names
        // empty.
        std::copy(row.parameters.begin(), row.parameters.end(), names.begin());
        table.emplace_back(row.code, row.name, static_cast<unsigned>(row.parameters.size()), names);
    }
    return table;
}

// True for both halves of a PP table, the header and its rows; the two Remove methods split the
// script on this test.
bool IsPp(const CInstruction& instruction)
{
    return instruction.GetCode() == CInstruction::kPpWrite ||
           instruction.GetCode() == CInstruction::kPpTableHeader;
}

}  // namespace

// ---------------------------------------------------------------------------
// CInstruction

CInstruction::CInstruction() = default;

CInstruction::CInstruction(int code, const std::string& name, unsigned count, const ParameterNames& names)
    : m_code(code), m_name(name), m_parameterCount(std::min(count, kMaxParameters)), m_parameterNames(names)
{
}

// The table is built on the first call, so it is ready even for a caller that runs during static
// initialization. Later calls return the same object.
const std::vector<CInstruction>& CInstruction::InstructionTable()
{
    static const std::vector<CInstruction> table = BuildInstructionTable();
    return table;
}

// The comparison is case-sensitive and covers the whole name. A caller that must know whether
// there was a match has to check GetName() afterwards.
bool CInstruction::SetFromName(const std::string& name)
{
    for (const CInstruction& entry : InstructionTable()) {
        if (entry.m_name == name) {
            *this = entry;
            break;
        }
    }
    return true;
}

// Ordinary entries sit at the index equal to their code, but the PP codes 10001 and 10002 do not,
// so this searches instead of indexing.
bool CInstruction::SetFromCode(int code)
{
    for (const CInstruction& entry : InstructionTable()) {
        if (entry.m_code == code) {
            *this = entry;
            break;
        }
    }
    return true;
}

// A WRITE with the values 0x10 and 1 becomes "WRITE = <0x00000010,0x00000001>", followed by a
// single space or by four spaces, a semicolon and the comment.
bool CInstruction::WriteText(std::ostream& out) const
{
    std::string parameters;
    for (unsigned i = 0; i < m_parameterCount; ++i) {
        if (i != 0)
            parameters += ',';
        parameters += ToHex32String(m_parameterValues[i]);
    }
    // The brackets are written even without parameters, as in "NOP = <>", because ParseText
    // refuses an instruction line that lacks them.
    std::string line = m_name + " = <" + parameters + ">";
    line += m_comment.empty() ? std::string(" ") : "    ;" + m_comment;
    return WriteErdLine(out, line);
}

// ---------------------------------------------------------------------------
// CInstructions

CInstructions::CInstructions() : CErdBase(ErdPackageType::Instructions, 0)
{
}

CInstructions::CInstructions(const CInstructions& other) : CErdBase(other), m_instructions(other.m_instructions)
{
}

CInstructions::~CInstructions() = default;

CInstructions& CInstructions::operator=(const CInstructions& other)
{
    if (&other == this)
        return *this;
    CErdBase::operator=(other);
    m_instructions.insert(m_instructions.end(), other.m_instructions.begin(), other.m_instructions.end());
    return *this;
}

// ParseText appends to the list, so a script that is to be read afresh must be reset first.
void CInstructions::Reset()
{
    CErdBase::Reset();
    m_instructions.clear();
}

const std::string& CInstructions::GetSectionName() const
{
    return kInstructionsSection;
}

const std::string& CInstructions::GetEndSectionName() const
{
    return kInstructionsEnd;
}

// `line` is a copy and serves as the read buffer once the first line is checked. A first line that
// does not open the section counts as success and nothing is read. After a failure, the
// instructions appended so far stay in the list.
bool CInstructions::ParseText(std::istream& in, std::string line)
{
    if (line.find(kInstructionsSection) == std::string::npos)
        return true;

    // These two flags cover only the lines read by this call, while haveTableHeader below also
    // looks at what the script already holds.
    bool headerSeen = false;
    bool writeSeen = false;
    // A PP row takes its addresses from the table header before it; one
    // already in the script counts.
    bool haveTableHeader = std::any_of(m_instructions.begin(), m_instructions.end(), [](const CInstruction& i) {
        return i.GetCode() == CInstruction::kPpTableHeader;
    });

    for (;;) {
        const LineStatus status = ReadNextLine(in, line);
        if (status == LineStatus::TooLong) {
            ReportTooLongLine(line);
            return false;
        }
        // Input that ends early is treated like the end line, so the PP check after the loop still
        // applies.
        if (status == LineStatus::End)
            break;
        if (line.find(kInstructionsEnd) != std::string::npos)
            break;

        std::string key;
        std::string value;
        // A line that does not split into key and value is passed over, not refused.
        if (!SplitKeyValue(line, key, value))
            continue;
        std::string comment;
        // The comment comes off before the bracket test, so brackets inside it do not pass for the
        // parameter list's own.
        SplitOffComment(value, comment);
        // The parameters must stand between "<" and ">".
        if (value.find('<') == std::string::npos || value.find('>') == std::string::npos)
            return false;
        StripAngleBrackets(value);

        if (line.find("PP_TABLEHEADER") != std::string::npos)
            headerSeen = true;
        if (line.find("PP_WRITE") != std::string::npos)
            writeSeen = true;

        const auto& table = CInstruction::InstructionTable();
        // The whole key must equal a name, so "PP_WRITE" cannot be taken for "WRITE".
        const auto entry = std::find_if(table.begin(), table.end(),
                                        [&key](const CInstruction& i) { return i.GetName() == key; });
        if (entry == table.end())
            return false;
        if (entry->GetCode() == CInstruction::kPpTableHeader)
            haveTableHeader = true;
        else if (entry->GetCode() == CInstruction::kPpWrite && !haveTableHeader)
            return false;

        CInstruction instruction = *entry;
        // Each pass reads the number at the front of `value`, then cuts through the next comma.
        // For a WRITE, "0x10,0x1" gives Address 0x10 and leaves "0x1", which the second pass
        // stores as Value. Numbers beyond the parameter count are ignored.
        for (unsigned i = 0; i < instruction.GetParameterCount(); ++i) {
            instruction.GetParameterValues()[i] = ParseNumber(value);
            const size_t comma = value.find(',');
            if (comma != std::string::npos)
                value.erase(0, comma + 1);
        }
        instruction.SetComment(comment);
        m_instructions.push_back(std::move(instruction));
    }
    // Equal flags mean both halves of a PP table or neither. A header without rows can only be
    // detected here, once the section has ended.
    return headerSeen == writeSeen;
}

// The first instruction that fails ends the list, but the end line is still attempted so that the
// section gets closed. The result stays false.
bool CInstructions::WriteText(std::ostream& out, int) const
{
    bool ok = WriteErdLine(out, kInstructionsSection);
    for (const CInstruction& instruction : m_instructions) {
        if (!instruction.WriteText(out)) {
            ok = false;
            break;
        }
    }
    return WriteErdLine(out, kInstructionsEnd) && ok;
}

// Calls `visit` with a null header for an ordinary instruction and with the table header in force
// for a PP row. A header stays in force across ordinary instructions until another replaces it.
// `header` points into m_instructions, so `visit` must not change the list.
template <class Visit>
void CInstructions::ForEachExpanded(Visit&& visit) const
{
    const CInstruction* header = nullptr;
    for (const CInstruction& instruction : m_instructions) {
        if (instruction.GetCode() == CInstruction::kPpTableHeader)
            header = &instruction;
        else if (instruction.GetCode() == CInstruction::kPpWrite) {
            // A row without a table header has no addresses to write to; it
            // must not become writes to address zero.
            if (header)
                visit(instruction, header);
        } else {
            visit(instruction, nullptr);
        }
    }
}

// A WRITE, a table header and one PP_WRITE give 12 + 0 + 36 = 48 bytes, matching the 12 words that
// ToReservedPackage adds for them.
uint32_t CInstructions::GetSize() const
{
    uint32_t size = 0;
    ForEachExpanded([&size](const CInstruction& instruction, const CInstruction* header) {
        size += header ? instruction.GetPpSize() : instruction.GetSize();
    });
    return size;
}

// The same three instructions count as 1 + 0 + 3 = 4, since each column of the row becomes a WRITE
// of its own.
int CInstructions::GetInstructionCount() const
{
    int count = 0;
    ForEachExpanded([&count](const CInstruction& instruction, const CInstruction* header) {
        count += header ? static_cast<int>(instruction.GetParameterCount()) : 1;
    });
    return count;
}

uint32_t CInstructions::ToReservedPackage(CReservedPackageData& package)
{
    ForEachExpanded([&package](const CInstruction& instruction, const CInstruction* header) {
        const auto& values = instruction.GetParameterValues();
        const auto& names = instruction.GetParameterNames();
        if (header) {
            // Column i of the row pairs with column i of the header, so the two table entries must
            // keep the same number of parameters. The 1 is WRITE's code in the instruction table.
            for (unsigned i = 0; i < instruction.GetParameterCount(); ++i) {
                package.AddData(ToHex32String(1), "WRITE");
                package.AddData(ToHex32String(header->GetParameterValues()[i]), header->GetParameterNames()[i]);
                package.AddData(ToHex32String(values[i]), names[i]);
            }
            return;
        }
        package.AddData(ToHex32String(static_cast<uint32_t>(instruction.GetCode())), instruction.GetName());
        for (unsigned i = 0; i < instruction.GetParameterCount(); ++i)
            package.AddData(ToHex32String(values[i]), names[i]);
    });
    return GetSize();
}

// The remaining instructions keep their order, so rows still follow their header.
void CInstructions::RemoveNonPpInstructions()
{
    std::erase_if(m_instructions, [](const CInstruction& i) { return !IsPp(i); });
}

uint32_t CInstructions::RemovePpInstructions()
{
    // The bytes are added up before the erase, because the walk needs headers and rows in place. A
    // row without a header is erased too but adds nothing to the result.
    uint32_t removed = 0;
    ForEachExpanded([&removed](const CInstruction& instruction, const CInstruction* header) {
        if (header)
            removed += instruction.GetPpSize();
    });
    std::erase_if(m_instructions, IsPp);
    return removed;
}
