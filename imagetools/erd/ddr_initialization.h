#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "imagetools/base/tim_lib.h"
#include "imagetools/erd/erd_base.h"
#include "imagetools/erd/instructions.h"
#include "imagetools/erd/reserved_package_data.h"

// One numbered setting of a DDR initialization package, taken from
// DDROperationTable by name, with its value.
class CDDROperation : public CTimLib {
public:
    CDDROperation() = default;
    CDDROperation(int id, const std::string& name) : m_id(id), m_name(name) {}
    CDDROperation(const CDDROperation&) = default;
    CDDROperation& operator=(const CDDROperation&) = default;
    virtual ~CDDROperation() = default;

    virtual const std::string& GetSectionName() const;
    virtual const std::string& GetEndSectionName() const;
    // "NAME = 0x%08X"
    virtual bool WriteText(std::ostream& out) const;

    // Copy id, name and value of the first table entry that matches; an
    // operation that matches none stays as it was. Both return true.
    bool SetByName(const std::string& name);
    bool SetById(int id);

    int GetOperationId() const { return m_id; }
    const std::string& GetName() const { return m_name; }
    uint32_t GetValue() const { return m_value; }
    void SetValue(uint32_t value) { m_value = value; }

    static const std::vector<CDDROperation>& DDROperationTable();

private:
    int m_id = 0;
    std::string m_name = "NOP";
    uint32_t m_value = 0;
};

// The ordered operations of one DDR initialization package.
class CDDROperations : public CErdBase {
public:
    CDDROperations();
    CDDROperations(const CDDROperations&) = default;
    ~CDDROperations() override = default;
    virtual CDDROperations& operator=(const CDDROperations& other);

    void Reset() override;
    // Appends the operations of a "DDROperations" sub-section. False for a
    // line that is not "NAME = value", a name not in the table (names are
    // case-sensitive), or a line too long to read whole.
    bool ParseText(std::istream& in, std::string line) override;
    bool WriteText(std::ostream& out, int flag) const override;
    uint32_t GetSize() const override;
    const std::string& GetSectionName() const override;
    const std::string& GetEndSectionName() const override;
    // Per operation its id word and its value word; sets no package id.
    uint32_t ToReservedPackage(CReservedPackageData& package) override;

    std::vector<CDDROperation>& GetOperations() { return m_operations; }
    const std::vector<CDDROperation>& GetOperations() const { return m_operations; }

private:
    std::vector<CDDROperation> m_operations;
};

class CVendorDDRInitialization;

// The DDR initialization package of a TIM: PID (its tag becomes the package
// id), operations and boot instruction script.
class CDDRInitialization : public CErdBase {
public:
    CDDRInitialization();
    CDDRInitialization(const CDDRInitialization&) = default;
    ~CDDRInitialization() override = default;
    virtual CDDRInitialization& operator=(const CDDRInitialization& other);

    // Reads a "DDR_Initialization" section up to its end line. False when
    // an operations or script sub-section fails or a line is too long; the
    // end of the input before the end line is no failure.
    bool ParseText(std::istream& in, std::string line) override;
    bool WriteText(std::ostream& out, int flag) const override;
    uint32_t GetSize() const override;
    const std::string& GetSectionName() const override;
    const std::string& GetEndSectionName() const override;
    uint32_t ToReservedPackage(CReservedPackageData& package) override;

    std::string GetDdrPid() const { return m_pid; }
    // Takes the vendor package's operations and script (deep copies) under
    // the given PID; the base fields stay.
    bool AssignVendorDdr(const CVendorDDRInitialization& vendor, const std::string& pid);

    CDDROperations& GetOperations() { return m_operations; }
    const CDDROperations& GetOperations() const { return m_operations; }
    CInstructions& GetScript() { return m_script; }
    const CInstructions& GetScript() const { return m_script; }

private:
    std::string m_pid;
    CDDROperations m_operations;
    CInstructions m_script;
};

// The DDR initialization of one memory part. Its PID is a hexadecimal
// number: vendor id in bits 8 to 15, size code in bits 0 to 7. The image
// preparation makes one TIM per vendor package through AssignVendorDdr.
class CVendorDDRInitialization : public CErdBase {
public:
    CVendorDDRInitialization();
    CVendorDDRInitialization(const CVendorDDRInitialization& other);
    ~CVendorDDRInitialization() override = default;
    virtual CVendorDDRInitialization& operator=(const CVendorDDRInitialization& other);

    bool ParseText(std::istream& in, std::string line) override;
    bool WriteText(std::ostream& out, int flag) const override;
    uint32_t GetSize() const override;
    // The vendor's name followed by "_DDR_Initialization". Puts "0x" in
    // front of a PID that has no prefix.
    const std::string& GetSectionName() const override;
    const std::string& GetEndSectionName() const override;
    uint32_t ToReservedPackage(CReservedPackageData& package) override;

    std::string GetDdrPid() const { return m_pid; }
    // Reads the PID as hexadecimal, with or without its prefix.
    bool GetVendorIdAndSize(uint8_t& vendor, uint8_t& size) const;

    CDDROperations& GetOperations() { return m_operations; }
    const CDDROperations& GetOperations() const { return m_operations; }
    CInstructions& GetScript() { return m_script; }
    const CInstructions& GetScript() const { return m_script; }

private:
    CDDROperations m_operations;
    CInstructions m_script;
    // Both change when the section name is asked for.
    mutable std::string m_pid;
    mutable std::string m_sectionName;
};

// What the DDR, GPP and TrustZone initialization packages share: reading
// and writing their section text and packing their words.
namespace erd_init {

struct SectionText {
    const std::string& open;        // contained in the section's first line
    const std::string& close;       // contained in its end line
    const std::string& operations;  // a line containing it opens the operations
    const std::string& pidKey;      // "DDR_PID", "GPP_PID", ...
    bool hexPid;                    // put "0x" in front of a PID without prefix
};

// The initialization package's section loop. The operations and the script
// read their own sub-sections from the same stream; a failed sub-section or
// a line too long to read whole fails the package.
bool ParseSection(std::istream& in, const std::string& line, const SectionText& text, CErdBase& operations,
                  CInstructions& script, std::string& pid);

// Section line, PID line, operations, script, end line.
bool WriteSection(std::ostream& out, const std::string& open, const std::string& close,
                  const std::string& pidKey, const std::string& pid, const CErdBase& operations,
                  const CInstructions& script);

// The package words: id from the PID's tag, NumOps, NumInst, the
// operations' words and the script's words.
void Pack(CReservedPackageData& package, const std::string& pid, size_t operationCount, CErdBase& operations,
          CInstructions& script);

template <class Operation>
const Operation* FindByName(const std::vector<Operation>& table, const std::string& name)
{
    for (const Operation& entry : table)
        if (entry.GetName() == name)
            return &entry;
    return nullptr;
}

template <class Operation>
const Operation* FindById(const std::vector<Operation>& table, int id)
{
    for (const Operation& entry : table)
        if (entry.GetOperationId() == id)
            return &entry;
    return nullptr;
}

// Reads "NAME = value" lines up to the line containing `close`, appending a
// copy of the table entry named NAME with the value.
template <class Operation>
bool ParseOperations(std::istream& in, const std::string& close, const std::vector<Operation>& table,
                     std::vector<Operation>& operations)
{
    std::string line;
    for (;;) {
        const CTimLib::LineStatus status = CTimLib::ReadNextLine(in, line);
        if (status == CTimLib::LineStatus::TooLong)
            return false;
        if (status == CTimLib::LineStatus::End)
            return true;
        if (line.find(close) != std::string::npos)
            return true;
        std::string key;
        std::string value;
        if (!CTimLib::SplitKeyValue(line, key, value))
            return false;
        const Operation* entry = FindByName(table, key);
        if (!entry)
            return false;
        Operation operation = *entry;
        operation.SetValue(CTimLib::ParseNumber(value));
        operations.push_back(operation);
    }
}

template <class Operation>
bool WriteOperations(std::ostream& out, const std::string& open, const std::string& close,
                     const std::vector<Operation>& operations)
{
    bool ok = WriteErdLine(out, open);
    for (const Operation& operation : operations)
        ok = operation.WriteText(out) && ok;
    return WriteErdLine(out, close) && ok;
}

// Per operation its id word under its name and its value word.
template <class Operation>
void PackOperations(CReservedPackageData& package, const std::vector<Operation>& operations)
{
    for (const Operation& operation : operations) {
        package.AddData(CTimLib::ToHex32String(static_cast<uint32_t>(operation.GetOperationId())),
                        operation.GetName());
        package.AddData(CTimLib::ToHex32String(operation.GetValue()), "Value");
    }
}

}  // namespace erd_init
