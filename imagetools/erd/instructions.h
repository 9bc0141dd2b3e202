#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "imagetools/base/tim_lib.h"
#include "imagetools/erd/erd_base.h"

// One boot-ROM instruction of a script: a code from the instruction table,
// its name, up to five named parameters and an optional comment.
class CInstruction : public CTimLib {
public:
    static constexpr unsigned kMaxParameters = 5;
    static constexpr int kPpWrite = 10001;
    static constexpr int kPpTableHeader = 10002;
    using ParameterNames = std::array<std::string, kMaxParameters>;
    using ParameterValues = std::array<uint32_t, kMaxParameters>;

    CInstruction();
    // The table's constructor; `count` above kMaxParameters is clamped.
    CInstruction(int code, const std::string& name, unsigned count, const ParameterNames& names);
    CInstruction(const CInstruction&) = default;
    CInstruction& operator=(const CInstruction&) = default;
    virtual ~CInstruction() = default;

    // Copy the first table entry with that name (or code), values zero and
    // no comment. An unknown name or code leaves the instruction unchanged;
    // both return true.
    bool SetFromName(const std::string& name);
    bool SetFromCode(int code);

    // The instruction's BLF line. False (nothing written) when the line
    // would be too long to read back, or the stream does not take it.
    virtual bool WriteText(std::ostream& out) const;

    // Bytes of an ordinary instruction: the code word and one per parameter.
    uint32_t GetSize() const { return 4 + 4 * m_parameterCount; }
    // Bytes a PP_WRITE expands to: one three-word WRITE per parameter.
    uint32_t GetPpSize() const { return 12 * m_parameterCount; }

    int GetCode() const { return m_code; }
    const std::string& GetName() const { return m_name; }
    unsigned GetParameterCount() const { return m_parameterCount; }
    const ParameterNames& GetParameterNames() const { return m_parameterNames; }
    ParameterValues& GetParameterValues() { return m_parameterValues; }
    const ParameterValues& GetParameterValues() const { return m_parameterValues; }
    const std::string& GetComment() const { return m_comment; }
    void SetComment(const std::string& comment) { m_comment = comment; }

    // The fixed table of every instruction a script may hold, in code order.
    static const std::vector<CInstruction>& InstructionTable();

private:
    int m_code = 0;
    std::string m_name = "NOP";
    unsigned m_parameterCount = 0;
    ParameterNames m_parameterNames;
    ParameterValues m_parameterValues{};
    std::string m_comment;
};

// A boot-ROM instruction script, embedded in the DDR, GPP and TrustZone
// initialization packages. A PP table (PP_TABLEHEADER with the addresses of
// its columns, PP_WRITE rows with the values) expands to WRITE instructions
// when the words are built.
class CInstructions : public CErdBase {
public:
    CInstructions();
    CInstructions(const CInstructions& other);
    ~CInstructions() override;

    virtual CInstructions& operator=(const CInstructions& other);

    void Reset() override;
    // Appends the script's instructions (the list is not emptied first).
    // False for an unknown instruction, a line without "<" and ">", a PP
    // table with rows but no header (or a header but no rows), a PP_WRITE
    // before any PP_TABLEHEADER, or a line too long to read whole.
    bool ParseText(std::istream& in, std::string line) override;
    bool WriteText(std::ostream& out, int flag) const override;
    uint32_t GetSize() const override;
    const std::string& GetSectionName() const override;
    const std::string& GetEndSectionName() const override;
    // Appends the script's words to the enclosing package; sets no id.
    uint32_t ToReservedPackage(CReservedPackageData& package) override;

    // Boot-ROM instructions the words hold: one per ordinary instruction,
    // three per PP_WRITE, none per PP_TABLEHEADER.
    int GetInstructionCount() const;
    // Keeps only the PP table.
    void RemoveNonPpInstructions();
    // Drops the PP table; returns the bytes it took in the words.
    uint32_t RemovePpInstructions();

    std::vector<CInstruction>& GetInstructions() { return m_instructions; }
    const std::vector<CInstruction>& GetInstructions() const { return m_instructions; }

private:
    // Bytes and instruction count each instruction contributes; a PP_WRITE
    // that has no table header before it contributes nothing.
    template <class Visit>
    void ForEachExpanded(Visit&& visit) const;

    std::vector<CInstruction> m_instructions;
};
