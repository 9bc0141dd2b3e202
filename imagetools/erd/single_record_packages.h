#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imagetools/base/tim_lib.h"
#include "imagetools/erd/erd_base.h"
#include "imagetools/erd/reserved_package_data.h"
#include "imagetools/erd/traits_package.h"

// Packages of the extended reserved data that carry one fixed record of named
// 32-bit values. Each keeps its values as texts in the base's field lists and
// packs them behind its four-character tag. None of them has a text form of
// its own: the base's ParseText and WriteText apply.

namespace erd_record {

// One record, described by a traits struct:
//   kType               the package type code
//   kId                 the package id word; the tag's first character is
//                       its most significant byte
//   kFields             the field names
//   kWords              the names the values are packed under, one per
//                       field (the boot ROM's names, which may differ)
//   kSection, kEnd      the section names
//   kFixedSize          optional: bytes in the reserved area; without it the
//                       id and size words and one word per field value
// The named classes derive from Record and declare only their virtual copy
// assignment and what they add.
template <class Traits>
class Record : public erd_traits::Package<Traits> {
public:
    static_assert(Traits::kWords.size() == Traits::kFields.size());

    uint32_t GetSize() const override
    {
        if constexpr (requires { Traits::kFixedSize; })
            return Traits::kFixedSize;
        else
            return 8 + 4 * static_cast<uint32_t>(this->m_fieldValues.size());
    }

    // Sets the id and appends the field values in order under the word
    // names; the values go in as they stand.
    uint32_t ToReservedPackage(CReservedPackageData& package) override
    {
        package.SetPackageId(CTimLib::ToHex32String(Traits::kId));
        for (size_t i = 0; i < Traits::kWords.size(); ++i)
            package.AddData(this->m_fieldValues.at(i), Traits::kWords[i]);
        return this->GetSize();
    }
};

using erd_traits::Names;

struct AutoBindTraits {
    static constexpr ErdPackageType kType = ErdPackageType::AutoBind;
    static constexpr uint32_t kId = 0x42494E44;  // BIND
    static constexpr Names<1> kFields = {"AUTOBIND"};
    static constexpr Names<1> kWords = kFields;
    static constexpr const char* kSection = "AutoBind";
    static constexpr const char* kEnd = "End_AutoBind";
};

struct EscapeSeqTraits {
    static constexpr ErdPackageType kType = ErdPackageType::EscapeSeq;
    static constexpr uint32_t kId = 0x45534353;  // ESCS
    static constexpr Names<1> kFields = {"ESCAPE_SEQ_TIMEOUT_MS"};
    static constexpr Names<1> kWords = kFields;
    static constexpr const char* kSection = "Escape_Sequence";
    static constexpr const char* kEnd = "End_Escape_Sequence";
};

struct ResumeTraits {
    static constexpr ErdPackageType kType = ErdPackageType::Resume;
    static constexpr uint32_t kId = 0x5265736D;  // Resm
    static constexpr Names<1> kFields = {"IMAGE_ADDRESS"};
    static constexpr Names<1> kWords = kFields;
    static constexpr const char* kSection = "Resume";
    static constexpr const char* kEnd = "End_Resume";
};

struct ResumeDdrTraits {
    static constexpr ErdPackageType kType = ErdPackageType::ResumeDdr;
    static constexpr uint32_t kId = 0x52736D32;  // Rsm2
    static constexpr Names<3> kFields = {"RESUME_DDR_ADDRESS", "RESUME_DDR_PARAM", "RESUME_DDR_FLAG"};
    // The boot ROM's record calls the first word RESUME_DDR_ADDR.
    static constexpr Names<3> kWords = {"RESUME_DDR_ADDR", "RESUME_DDR_PARAM", "RESUME_DDR_FLAG"};
    static constexpr const char* kSection = "Resume_DDR";
    static constexpr const char* kEnd = "End_Resume_DDR";
};

struct UartTraits {
    static constexpr ErdPackageType kType = ErdPackageType::Uart;
    static constexpr uint32_t kId = 0x55415254;  // UART
    static constexpr Names<2> kFields = {"PORT", "ENABLED"};
    static constexpr Names<2> kWords = kFields;
    static constexpr const char* kSection = "Uart";
    static constexpr const char* kEnd = "End_Uart";
};

struct UsbTraits {
    static constexpr ErdPackageType kType = ErdPackageType::Usb;
    static constexpr uint32_t kId = 0x00555342;  // a zero byte, then USB
    static constexpr Names<2> kFields = {"PORT", "ENABLED"};
    static constexpr Names<2> kWords = kFields;
    static constexpr const char* kSection = "Usb";
    static constexpr const char* kEnd = "End_Usb";
};

struct CoreResetTraits {
    static constexpr ErdPackageType kType = ErdPackageType::CoreReset;
    static constexpr uint32_t kId = 0x434F5245;  // CORE
    static constexpr Names<2> kFields = {"CORE ID", "ADDRESS_MAPPING"};
    static constexpr Names<2> kWords = {"Core ID", "Address Mapping"};
    static constexpr const char* kSection = "Core_Reset";
    static constexpr const char* kEnd = "End_Core_Reset";
    static constexpr uint32_t kFixedSize = 16;
};

struct BbmtTraits {
    static constexpr ErdPackageType kType = ErdPackageType::Bbmt;
    static constexpr uint32_t kId = 0x42424D54;  // BBMT
    static constexpr Names<1> kFields = {"BBMT_TYPE"};
    static constexpr Names<1> kWords = {"BBMT Type"};
    static constexpr const char* kSection = "BBMT";
    static constexpr const char* kEnd = "End_BBMT";
    static constexpr uint32_t kFixedSize = 12;
};

struct EscapeSeqV2Traits {
    static constexpr ErdPackageType kType = ErdPackageType::EscapeSeqV2;
    static constexpr uint32_t kId = 0x45537632;  // ESv2
    static constexpr Names<5> kFields = {"ESCAPE_SEQV2_GPIONUMBER", "ESCAPE_SEQV2_GPIO_TRIGGERVAL",
                                         "ESCAPE_SEQV2_MFPR_NUM", "ESCAPE_SEQV2_MFPR_ADDR",
                                         "ESCAPE_SEQV2_MFPR_VALUE"};
    static constexpr Names<5> kWords = kFields;
    static constexpr const char* kSection = "Escape_SequenceV2";
    static constexpr const char* kEnd = "End_Escape_SequenceV2";
};

}  // namespace erd_record

class CAutoBind : public erd_record::Record<erd_record::AutoBindTraits> {
public:
    using CErdBase::operator=;
    virtual CAutoBind& operator=(const CAutoBind& other) = default;

    // Takes the value only from a package with exactly one data text.
    static std::unique_ptr<CAutoBind> CreateFromPackage(const CReservedPackageData& package);
};

class CEscapeSeq : public erd_record::Record<erd_record::EscapeSeqTraits> {
public:
    using CErdBase::operator=;
    virtual CEscapeSeq& operator=(const CEscapeSeq& other) = default;
};

class CResume : public erd_record::Record<erd_record::ResumeTraits> {
public:
    using CErdBase::operator=;
    virtual CResume& operator=(const CResume& other) = default;
};

class CResumeDdr : public erd_record::Record<erd_record::ResumeDdrTraits> {
public:
    using CErdBase::operator=;
    virtual CResumeDdr& operator=(const CResumeDdr& other) = default;
};

class CUart : public erd_record::Record<erd_record::UartTraits> {
public:
    using CErdBase::operator=;
    virtual CUart& operator=(const CUart& other) = default;

    // Takes PORT and ENABLED only from a package with exactly two data texts.
    static std::unique_ptr<CUart> CreateFromPackage(const CReservedPackageData& package);
};

class CUsb : public erd_record::Record<erd_record::UsbTraits> {
public:
    using CErdBase::operator=;
    virtual CUsb& operator=(const CUsb& other) = default;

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

class CCoreReset : public erd_record::Record<erd_record::CoreResetTraits> {
public:
    using CErdBase::operator=;
    virtual CCoreReset& operator=(const CCoreReset& other) = default;
};

class CBbmt : public erd_record::Record<erd_record::BbmtTraits> {
public:
    using CErdBase::operator=;
    virtual CBbmt& operator=(const CBbmt& other) = default;

    // Reads nothing.
    bool ParseText(std::istream& in, std::string line) override;
};

class CEscapeSeqV2 : public erd_record::Record<erd_record::EscapeSeqV2Traits> {
public:
    using CErdBase::operator=;
    virtual CEscapeSeqV2& operator=(const CEscapeSeqV2& other) = default;
};
