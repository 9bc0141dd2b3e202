#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imagetools/base/tim_lib.h"
#include "imagetools/erd/erd_base.h"
#include "imagetools/erd/instructions.h"

class CReservedPackageData;

// One numbered setting of a TrustZone initialization package
// (TzOperationTable). It has no text form of its own.
class CTzOperation : public CTimLib {
public:
    CTzOperation() = default;
    CTzOperation(int id, const std::string& name) : m_id(id), m_name(name) {}
    CTzOperation(const CTzOperation&) = default;
    CTzOperation& operator=(const CTzOperation&) = default;
    virtual ~CTzOperation() = default;

    bool SetByName(const std::string& name);
    bool SetById(int id);

    int GetOperationId() const { return m_id; }
    const std::string& GetName() const { return m_name; }
    uint32_t GetValue() const { return m_value; }
    void SetValue(uint32_t value) { m_value = value; }

    static const std::vector<CTzOperation>& TzOperationTable();

private:
    int m_id = 0;
    std::string m_name = "NOP";
    uint32_t m_value = 0;
};

// The operations of a TrustZone package. Like the package itself it keeps
// the base's text operations: it reads and writes no BLF text.
class CTzOperations : public CErdBase {
public:
    CTzOperations();
    CTzOperations(const CTzOperations&) = default;
    ~CTzOperations() override = default;
    virtual CTzOperations& operator=(const CTzOperations& other);

    void Reset() override;
    uint32_t GetSize() const override;
    const std::string& GetSectionName() const override;
    const std::string& GetEndSectionName() const override;
    uint32_t ToReservedPackage(CReservedPackageData& package) override;

    std::vector<CTzOperation>& GetOperations() { return m_operations; }
    const std::vector<CTzOperation>& GetOperations() const { return m_operations; }

private:
    std::vector<CTzOperation> m_operations;
};

// The TrustZone initialization package: PID, operations and script, packed
// like the DDR initialization package. Its content is set by the code that
// makes it (the editor), never read from BLF text.
class CTzInitialization : public CErdBase {
public:
    CTzInitialization();
    CTzInitialization(const CTzInitialization&) = default;
    ~CTzInitialization() override = default;
    virtual CTzInitialization& operator=(const CTzInitialization& other);

    uint32_t GetSize() const override;
    const std::string& GetSectionName() const override;
    const std::string& GetEndSectionName() const override;
    uint32_t ToReservedPackage(CReservedPackageData& package) override;

    const std::string& GetPid() const { return m_pid; }
    void SetPid(const std::string& pid) { m_pid = pid; }

    CTzOperations& GetOperations() { return m_operations; }
    const CTzOperations& GetOperations() const { return m_operations; }
    CInstructions& GetScript() { return m_script; }
    const CInstructions& GetScript() const { return m_script; }

private:
    std::string m_pid;
    CTzOperations m_operations;
    CInstructions m_script;
};
