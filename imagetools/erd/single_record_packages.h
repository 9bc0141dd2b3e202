#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imagetools/erd/erd_base.h"

// Packages of the extended reserved data that carry one fixed record of named
// 32-bit values. Each keeps its values as texts in the base's field lists and
// packs them behind its four-character tag. None of them has a text form of
// its own: the base's ParseText and WriteText apply.

class CAutoBind : public CErdBase {
public:
    CAutoBind();
    CAutoBind(const CAutoBind& other) = default;
    using CErdBase::operator=;
    virtual CAutoBind& operator=(const CAutoBind& other);

    uint32_t GetSize() const override;
    const std::string& GetSectionName() const override;
    const std::string& GetEndSectionName() const override;
    uint32_t ToReservedPackage(CReservedPackageData& package) override;

    // Takes the value only from a package with exactly one data text.
    static std::unique_ptr<CAutoBind> CreateFromPackage(const CReservedPackageData& package);
};

class CEscapeSeq : public CErdBase {
public:
    CEscapeSeq();
    CEscapeSeq(const CEscapeSeq& other) = default;
    using CErdBase::operator=;
    virtual CEscapeSeq& operator=(const CEscapeSeq& other);

    uint32_t GetSize() const override;
    const std::string& GetSectionName() const override;
    const std::string& GetEndSectionName() const override;
    uint32_t ToReservedPackage(CReservedPackageData& package) override;
};

class CResume : public CErdBase {
public:
    CResume();
    CResume(const CResume& other) = default;
    using CErdBase::operator=;
    virtual CResume& operator=(const CResume& other);

    uint32_t GetSize() const override;
    const std::string& GetSectionName() const override;
    const std::string& GetEndSectionName() const override;
    uint32_t ToReservedPackage(CReservedPackageData& package) override;
};

class CResumeDdr : public CErdBase {
public:
    CResumeDdr();
    CResumeDdr(const CResumeDdr& other) = default;
    using CErdBase::operator=;
    virtual CResumeDdr& operator=(const CResumeDdr& other);

    uint32_t GetSize() const override;
    const std::string& GetSectionName() const override;
    const std::string& GetEndSectionName() const override;
    uint32_t ToReservedPackage(CReservedPackageData& package) override;
};

class CUart : public CErdBase {
public:
    CUart();
    CUart(const CUart& other) = default;
    using CErdBase::operator=;
    virtual CUart& operator=(const CUart& other);

    uint32_t GetSize() const override;
    const std::string& GetSectionName() const override;
    const std::string& GetEndSectionName() const override;
    uint32_t ToReservedPackage(CReservedPackageData& package) override;

    // Takes PORT and ENABLED only from a package with exactly two data texts.
    static std::unique_ptr<CUart> CreateFromPackage(const CReservedPackageData& package);
};

class CUsb : public CErdBase {
public:
    CUsb();
    CUsb(const CUsb& other) = default;
    using CErdBase::operator=;
    virtual CUsb& operator=(const CUsb& other);

    uint32_t GetSize() const override;
    const std::string& GetSectionName() const override;
    const std::string& GetEndSectionName() const override;
    uint32_t ToReservedPackage(CReservedPackageData& package) override;

    // Takes PORT and ENABLED only from a package with exactly two data texts.
    static std::unique_ptr<CUsb> CreateFromPackage(const CReservedPackageData& package);
};

// A USB vendor request: five fields packed into the eight bytes of a setup
// packet, then the request's own data words. The sixth field, DATA, is kept
// and copied but never packed; the words come from the data list.
class CUsbVendorReq : public CErdBase {
public:
    CUsbVendorReq();
    CUsbVendorReq(const CUsbVendorReq& other);
    ~CUsbVendorReq() override;
    using CErdBase::operator=;
    virtual CUsbVendorReq& operator=(const CUsbVendorReq& other);

    // Drops the data texts and their display names; the fields stay.
    void Reset() override;
    uint32_t GetSize() const override;
    const std::string& GetSectionName() const override;
    const std::string& GetEndSectionName() const override;
    uint32_t ToReservedPackage(CReservedPackageData& package) override;

    std::vector<std::string>& GetDataList() { return m_dataList; }
    const std::vector<std::string>& GetDataList() const { return m_dataList; }
    // "DATA[i]" for every data text, rebuilt when the data list changed length.
    std::vector<std::string>& GetDataFieldNames();

private:
    std::vector<std::string> m_dataList;
    std::vector<std::string> m_dataFieldNames;
};

class CCoreReset : public CErdBase {
public:
    CCoreReset();
    CCoreReset(const CCoreReset& other) = default;
    using CErdBase::operator=;
    virtual CCoreReset& operator=(const CCoreReset& other);

    uint32_t GetSize() const override;
    const std::string& GetSectionName() const override;
    const std::string& GetEndSectionName() const override;
    uint32_t ToReservedPackage(CReservedPackageData& package) override;
};

class CBbmt : public CErdBase {
public:
    CBbmt();
    CBbmt(const CBbmt& other) = default;
    using CErdBase::operator=;
    virtual CBbmt& operator=(const CBbmt& other);

    bool ParseText(std::istream& in, std::string line) override;
    uint32_t GetSize() const override;
    const std::string& GetSectionName() const override;
    const std::string& GetEndSectionName() const override;
    uint32_t ToReservedPackage(CReservedPackageData& package) override;
};

class CEscapeSeqV2 : public CErdBase {
public:
    CEscapeSeqV2();
    CEscapeSeqV2(const CEscapeSeqV2& other) = default;
    using CErdBase::operator=;
    virtual CEscapeSeqV2& operator=(const CEscapeSeqV2& other);

    uint32_t GetSize() const override;
    const std::string& GetSectionName() const override;
    const std::string& GetEndSectionName() const override;
    uint32_t ToReservedPackage(CReservedPackageData& package) override;
};
