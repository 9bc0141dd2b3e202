#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "imagetools/base/tim_lib.h"
#include "imagetools/erd/erd_base.h"
#include "imagetools/erd/instructions.h"

class CReservedPackageData;

// One numbered setting of a GPP initialization package (GPPOperationTable).
class CGPPOperation : public CTimLib {
public:
    CGPPOperation() = default;
    CGPPOperation(int id, const std::string& name) : m_id(id), m_name(name) {}
    CGPPOperation(const CGPPOperation&) = default;
    CGPPOperation& operator=(const CGPPOperation&) = default;
    virtual ~CGPPOperation() = default;

    virtual const std::string& GetSectionName() const;
    virtual const std::string& GetEndSectionName() const;
    virtual bool WriteText(std::ostream& out) const;

    bool SetByName(const std::string& name);
    bool SetById(int id);

    int GetOperationId() const { return m_id; }
    const std::string& GetName() const { return m_name; }
    uint32_t GetValue() const { return m_value; }
    void SetValue(uint32_t value) { m_value = value; }

    static const std::vector<CGPPOperation>& GPPOperationTable();

private:
    int m_id = 0;
    std::string m_name = "NOP";
    uint32_t m_value = 0;
};

class CGPPOperations : public CErdBase {
public:
    CGPPOperations();
    CGPPOperations(const CGPPOperations&) = default;
    ~CGPPOperations() override = default;
    virtual CGPPOperations& operator=(const CGPPOperations& other);

    void Reset() override;
    bool ParseText(std::istream& in, std::string line) override;
    bool WriteText(std::ostream& out, int flag) const override;
    uint32_t GetSize() const override;
    const std::string& GetSectionName() const override;
    const std::string& GetEndSectionName() const override;
    uint32_t ToReservedPackage(CReservedPackageData& package) override;

    std::vector<CGPPOperation>& GetOperations() { return m_operations; }
    const std::vector<CGPPOperation>& GetOperations() const { return m_operations; }

private:
    std::vector<CGPPOperation> m_operations;
};

// The GPP initialization package: PID (e.g. GPP1, its tag is the package
// id), operations and boot instruction script. Consumer-id packages refer
// to it by its PID.
class CGPPInitialization : public CErdBase {
public:
    CGPPInitialization();
    CGPPInitialization(const CGPPInitialization&) = default;
    ~CGPPInitialization() override = default;
    virtual CGPPInitialization& operator=(const CGPPInitialization& other);

    // Reads a section whose first line contains "GPP". A failed operations
    // or script sub-section, or a line too long to read whole, fails the
    // package: reading on would end it at "End_GPPOperations" and leave its
    // script to whoever reads next.
    bool ParseText(std::istream& in, std::string line) override;
    bool WriteText(std::ostream& out, int flag) const override;
    uint32_t GetSize() const override;
    const std::string& GetSectionName() const override;
    const std::string& GetEndSectionName() const override;
    uint32_t ToReservedPackage(CReservedPackageData& package) override;

    const std::string& GetPid() const { return m_pid; }

    CGPPOperations& GetOperations() { return m_operations; }
    const CGPPOperations& GetOperations() const { return m_operations; }
    CInstructions& GetScript() { return m_script; }
    const CInstructions& GetScript() const { return m_script; }

private:
    std::string m_pid;
    CGPPOperations m_operations;
    CInstructions m_script;
};
