#pragma once

// What the DDR, GPP and TrustZone initialization packages share. Each family
// is one traits struct (its texts, its operation table and its type codes);
// its named classes derive from these templates and state only what differs.
// TrustZone has no text form, so the text reading and writing sit in a layer
// of their own that only the DDR and GPP families take.
//
// A family's traits struct provides:
//   Operation, Operations         the family's named classes
//   Table()                       the operation table
//   kOperationsType, kPackageType type codes of the list and the package
//   kOperationsSection, kOperationsEnd, kSection, kEnd, kPidKey
// and, for the text layers:
//   kOperationSection, kOperationEnd   a single operation's section names
//   kOperationsOpen                    a package line containing it opens
//                                      the operations
//   kHexPid                            put "0x" in front of a PID read
//                                      without prefix
//
// The named list and package classes declare only their virtual copy
// assignment: the copy runs through the templates' own, which copy the
// operations and the script after the base's fields.

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "imagetools/base/tim_lib.h"
#include "imagetools/erd/erd_base.h"
#include "imagetools/erd/instructions.h"
#include "imagetools/erd/reserved_package_data.h"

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

// Reads the lines after a section's first line up to the one containing
// `close`, handing each to `take`. False when `take` refuses a line or a
// line is too long to read whole; the end of the input before the end line
// is no failure.
template <class Take>
bool ReadSectionLines(std::istream& in, const std::string& close, Take&& take)
{
    std::string line;
    for (;;) {
        const CTimLib::LineStatus status = CTimLib::ReadNextLine(in, line);
        if (status == CTimLib::LineStatus::TooLong) {
            CTimLib::ReportTooLongLine(line);
            return false;
        }
        if (status == CTimLib::LineStatus::End)
            return true;
        if (line.find(close) != std::string::npos)
            return true;
        if (!take(line))
            return false;
    }
}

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

// ---------------------------------------------------------------------------
// One numbered setting, a copy of an entry of the family's table with its
// value.

template <class Traits>
class Operation : public CTimLib {
public:
    Operation() = default;
    Operation(int id, const std::string& name) : m_id(id), m_name(name) {}
    Operation(const Operation&) = default;
    Operation& operator=(const Operation&) = default;
    virtual ~Operation() = default;

    // Copy id, name and value of the first table entry that matches; an
    // operation that matches none stays as it was. Both return true.
    bool SetByName(const std::string& name)
    {
        if (const auto* entry = FindByName(Traits::Table(), name))
            Self() = *entry;
        return true;
    }

    bool SetById(int id)
    {
        if (const auto* entry = FindById(Traits::Table(), id))
            Self() = *entry;
        return true;
    }

    int GetOperationId() const { return m_id; }
    const std::string& GetName() const { return m_name; }
    uint32_t GetValue() const { return m_value; }
    void SetValue(uint32_t value) { m_value = value; }

private:
    // The table holds the family's own class: assign as that class, so a
    // class that adds members takes them from the entry too.
    typename Traits::Operation& Self() { return static_cast<typename Traits::Operation&>(*this); }

    int m_id = 0;
    std::string m_name = "NOP";
    uint32_t m_value = 0;
};

template <class Traits>
class TextOperation : public Operation<Traits> {
public:
    using Operation<Traits>::Operation;

    virtual const std::string& GetSectionName() const { return Traits::kOperationSection; }
    virtual const std::string& GetEndSectionName() const { return Traits::kOperationEnd; }

    // "NAME = 0x%08X"
    virtual bool WriteText(std::ostream& out) const
    {
        return WriteErdLine(out, this->GetName() + " = " + CTimLib::ToHex32String(this->GetValue()));
    }
};

// ---------------------------------------------------------------------------
// The ordered operations of one package, embedded in it: no package id, and
// only their own words count.

template <class Traits>
class OperationList : public CErdBase {
public:
    using Entry = typename Traits::Operation;

    OperationList() : CErdBase(Traits::kOperationsType, 0) {}
    OperationList(const OperationList&) = default;
    ~OperationList() override = default;

    OperationList& operator=(const OperationList& other)
    {
        if (&other == this)
            return *this;
        CErdBase::operator=(other);
        m_operations = other.m_operations;
        return *this;
    }

    void Reset() override { m_operations.clear(); }
    uint32_t GetSize() const override { return static_cast<uint32_t>(8 * m_operations.size()); }
    const std::string& GetSectionName() const override { return Traits::kOperationsSection; }
    const std::string& GetEndSectionName() const override { return Traits::kOperationsEnd; }

    // Per operation its id word under its name and its value word; sets no
    // package id.
    uint32_t ToReservedPackage(CReservedPackageData& package) override
    {
        for (const Entry& operation : m_operations) {
            package.AddData(CTimLib::ToHex32String(static_cast<uint32_t>(operation.GetOperationId())),
                            operation.GetName());
            package.AddData(CTimLib::ToHex32String(operation.GetValue()), "Value");
        }
        return GetSize();
    }

    std::vector<Entry>& GetOperations() { return m_operations; }
    const std::vector<Entry>& GetOperations() const { return m_operations; }

protected:
    std::vector<Entry> m_operations;
};

template <class Traits>
class TextOperationList : public OperationList<Traits> {
public:
    // Appends the "NAME = value" lines up to the end line, each a copy of
    // the table entry named NAME with the value. False for a line that is
    // not "NAME = value", a name not in the table (names are case-sensitive),
    // or a line too long to read whole; the end of the input before the end
    // line is no failure.
    bool ParseText(std::istream& in, std::string line) override
    {
        if (line.find(Traits::kOperationsSection) == std::string::npos)
            return true;
        return ReadSectionLines(in, Traits::kOperationsEnd, [this](const std::string& current) {
            std::string key;
            std::string value;
            if (!CTimLib::SplitKeyValue(current, key, value))
                return false;
            const auto* entry = FindByName(Traits::Table(), key);
            if (!entry)
                return false;
            typename Traits::Operation operation = *entry;
            operation.SetValue(CTimLib::ParseNumber(value));
            this->m_operations.push_back(operation);
            return true;
        });
    }

    bool WriteText(std::ostream& out, int) const override
    {
        bool ok = WriteErdLine(out, Traits::kOperationsSection);
        for (const auto& operation : this->m_operations)
            ok = operation.WriteText(out) && ok;
        return WriteErdLine(out, Traits::kOperationsEnd) && ok;
    }
};

// ---------------------------------------------------------------------------
// The package: PID (its tag becomes the package id), operations and boot
// instruction script.

template <class Traits>
class InitPackage : public CErdBase {
public:
    using Operations = typename Traits::Operations;

    InitPackage() : CErdBase(Traits::kPackageType, 1) { m_fieldNames[0] = Traits::kPidKey; }
    InitPackage(const InitPackage&) = default;
    ~InitPackage() override = default;

    InitPackage& operator=(const InitPackage& other)
    {
        if (&other == this)
            return *this;
        CErdBase::operator=(other);
        m_pid = other.m_pid;
        m_operations = other.m_operations;
        m_script = other.m_script;
        return *this;
    }

    uint32_t GetSize() const override { return 16 + m_operations.GetSize() + m_script.GetSize(); }
    const std::string& GetSectionName() const override { return Traits::kSection; }
    const std::string& GetEndSectionName() const override { return Traits::kEnd; }

    uint32_t ToReservedPackage(CReservedPackageData& package) override
    {
        Pack(package, m_pid, m_operations.GetOperations().size(), m_operations, m_script);
        return GetSize();
    }

    // The PID text as stored (its tag is the package id).
    const std::string& GetPid() const { return m_pid; }
    void SetPid(const std::string& pid) { m_pid = pid; }

    Operations& GetOperations() { return m_operations; }
    const Operations& GetOperations() const { return m_operations; }
    CInstructions& GetScript() { return m_script; }
    const CInstructions& GetScript() const { return m_script; }

protected:
    // Mutable for the vendor DDR package, which puts the "0x" prefix in
    // front of its PID when its section name is asked for.
    mutable std::string m_pid;
    Operations m_operations;
    CInstructions m_script;
};

template <class Traits>
class TextInitPackage : public InitPackage<Traits> {
public:
    bool ParseText(std::istream& in, std::string line) override
    {
        const SectionText text{Traits::kSection, Traits::kEnd, Traits::kOperationsOpen, Traits::kPidKey,
                               Traits::kHexPid};
        return ParseSection(in, line, text, this->m_operations, this->m_script, this->m_pid);
    }

    bool WriteText(std::ostream& out, int) const override
    {
        return WriteSection(out, Traits::kSection, Traits::kEnd, Traits::kPidKey, this->m_pid, this->m_operations,
                            this->m_script);
    }
};

}  // namespace erd_init
