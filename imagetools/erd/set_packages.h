#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "imagetools/erd/erd_base.h"

// Packages of the extended reserved data that carry a list of like records.
// A set owns its children; each child adds its two words to the set's
// package and sets no id of its own. A set's count field is an ordinary
// value: whoever adds or removes children keeps it in step.

class CGpio : public CErdBase {
public:
    CGpio();
    CGpio(const CGpio& other) = default;
    using CErdBase::operator=;
    virtual CGpio& operator=(const CGpio& other);

    uint32_t GetSize() const override;
    const std::string& GetSectionName() const override;
    const std::string& GetEndSectionName() const override;
    uint32_t ToReservedPackage(CReservedPackageData& package) override;

    void SetAddressValue(const std::string& address, const std::string& value);
};

class CGpioSet : public CErdBase {
public:
    CGpioSet();
    CGpioSet(const CGpioSet& other);
    ~CGpioSet() override;
    using CErdBase::operator=;
    virtual CGpioSet& operator=(const CGpioSet& other);

    // Drops the children; the fields stay.
    void Reset() override;
    uint32_t GetSize() const override;
    const std::string& GetSectionName() const override;
    const std::string& GetEndSectionName() const override;
    uint32_t ToReservedPackage(CReservedPackageData& package) override;

    std::vector<std::unique_ptr<CGpio>>& GetGpioList() { return m_gpios; }
    const std::vector<std::unique_ptr<CGpio>>& GetGpioList() const { return m_gpios; }

    // From the data texts of a GPIO package: the count, then address and
    // value pairs. A package with no or an even number of texts gives a
    // default set.
    static std::unique_ptr<CGpioSet> CreateFromPackage(const CReservedPackageData& package);

private:
    std::vector<std::unique_ptr<CGpio>> m_gpios;
};

class CXfer : public CErdBase {
public:
    CXfer();
    CXfer(const CXfer& other) = default;
    using CErdBase::operator=;
    virtual CXfer& operator=(const CXfer& other);

    uint32_t GetSize() const override;
    const std::string& GetSectionName() const override;
    const std::string& GetEndSectionName() const override;
    uint32_t ToReservedPackage(CReservedPackageData& package) override;
};

class CTBRXferSet : public CErdBase {
public:
    CTBRXferSet();
    CTBRXferSet(const CTBRXferSet& other);
    ~CTBRXferSet() override;
    using CErdBase::operator=;
    virtual CTBRXferSet& operator=(const CTBRXferSet& other);

    void Reset() override;
    uint32_t GetSize() const override;
    const std::string& GetSectionName() const override;
    const std::string& GetEndSectionName() const override;
    uint32_t ToReservedPackage(CReservedPackageData& package) override;

    std::vector<std::unique_ptr<CXfer>>& GetXferList() { return m_xfers; }
    const std::vector<std::unique_ptr<CXfer>>& GetXferList() const { return m_xfers; }

private:
    std::vector<std::unique_ptr<CXfer>> m_xfers;
};

class CCustTransferAPInfo : public CErdBase {
public:
    CCustTransferAPInfo();
    CCustTransferAPInfo(const CCustTransferAPInfo& other) = default;
    using CErdBase::operator=;
    virtual CCustTransferAPInfo& operator=(const CCustTransferAPInfo& other);

    uint32_t GetSize() const override;
    const std::string& GetSectionName() const override;
    const std::string& GetEndSectionName() const override;
    uint32_t ToReservedPackage(CReservedPackageData& package) override;

    void SetAddressValue(const std::string& address, const std::string& value);
};

// Packed under the GPIO tag, the same as CGpioSet; TIMs already built carry
// it so, and the tag stays as it is.
class CCustTransferAPInfoSet : public CErdBase {
public:
    CCustTransferAPInfoSet();
    CCustTransferAPInfoSet(const CCustTransferAPInfoSet& other);
    ~CCustTransferAPInfoSet() override;
    using CErdBase::operator=;
    virtual CCustTransferAPInfoSet& operator=(const CCustTransferAPInfoSet& other);

    void Reset() override;
    uint32_t GetSize() const override;
    const std::string& GetSectionName() const override;
    const std::string& GetEndSectionName() const override;
    uint32_t ToReservedPackage(CReservedPackageData& package) override;

    // Same rule as CGpioSet::CreateFromPackage.
    static std::unique_ptr<CCustTransferAPInfoSet> CreateFromPackage(const CReservedPackageData& package);

private:
    std::vector<std::unique_ptr<CCustTransferAPInfo>> m_infos;
};

// One consumer id (CID) with the PIDs of the packages it consumes. The
// container packs all consumer ids into one shared CIDP package.
class CConsumerID : public CErdBase {
public:
    CConsumerID();
    CConsumerID(const CConsumerID& other);
    ~CConsumerID() override;
    using CErdBase::operator=;
    virtual CConsumerID& operator=(const CConsumerID& other);

    // Drops the PID texts; the fields stay.
    void Reset() override;
    // Reads CID and PID lines up to End_Consumer_ID. False on any other line
    // and on a line too long to read.
    bool ParseText(std::istream& in, std::string line) override;
    // Writes the section; false, with nothing written, when a line would be
    // too long to read back.
    bool WriteText(std::ostream& out, int flag) const override;
    uint32_t GetSize() const override;
    const std::string& GetSectionName() const override;
    const std::string& GetEndSectionName() const override;
    // Appends the CID word, the PID count and the PID words to the shared
    // package. Returns 8 + 4 x the words the shared package now holds, which
    // counts earlier consumer ids too: it is not GetSize().
    uint32_t ToReservedPackage(CReservedPackageData& package) override;

    const std::string& GetCID() const { return m_fieldValues[0]; }
    void SetCID(const std::string& cid) { m_fieldValues[0] = cid; }
    std::vector<std::string>& GetPIDList() { return m_pids; }
    const std::vector<std::string>& GetPIDList() const { return m_pids; }

private:
    std::vector<std::string> m_pids;
};
