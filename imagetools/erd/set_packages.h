#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "imagetools/base/tim_lib.h"
#include "imagetools/erd/erd_base.h"
#include "imagetools/erd/reserved_package_data.h"
#include "imagetools/erd/traits_package.h"

// Packages of the extended reserved data that carry a list of like records.
// A set owns its children; each child adds its two words to the set's
// package and sets no id of its own. A set's count field is an ordinary
// value: whoever adds or removes children keeps it in step.

class CGpio;
class CXfer;
class CCustTransferAPInfo;

namespace erd_set {

// A child record, described by a traits struct: kType, kFields (its two
// field names), kSection and kEnd.
template <class Traits>
class Child : public erd_traits::Package<Traits> {
public:
    uint32_t GetSize() const override { return 4 * static_cast<uint32_t>(this->m_fieldValues.size()); }

    // Adds the values under the field names to the set's package.
    uint32_t ToReservedPackage(CReservedPackageData& package) override
    {
        this->AddFields(package);
        return 4 * static_cast<uint32_t>(this->m_fieldValues.size());
    }

protected:
    void SetValues(const std::string& first, const std::string& second)
    {
        this->m_fieldValues[0] = first;
        this->m_fieldValues[1] = second;
    }
};

// A set of children, described by a traits struct: Child (the named child
// class), kType, kFields (the set's own field names), kId (its package id
// word), kSection, kEnd and, optional, kHeaderSize (the bytes before the
// children; without it the id and size words, one word per field and two
// more).
template <class Traits>
class Set : public erd_traits::Package<Traits> {
public:
    using ChildType = typename Traits::Child;

    Set() = default;
    Set(const Set& other) : erd_traits::Package<Traits>(other), m_children(CopyChildren(other.m_children)) {}

    Set& operator=(const Set& other)
    {
        if (&other == this)
            return *this;
        CErdBase::operator=(other);
        Reset();
        m_children = CopyChildren(other.m_children);
        return *this;
    }

    // Drops the children; the fields stay.
    void Reset() override { m_children.clear(); }

    uint32_t GetSize() const override
    {
        const auto children = static_cast<uint32_t>(m_children.size());
        if constexpr (requires { Traits::kHeaderSize; })
            return Traits::kHeaderSize + 8 * children;
        else
            return 4 * (static_cast<uint32_t>(this->m_fieldValues.size()) + 2 * children + 2);
    }

    // Sets the id, appends the set's own fields under their names, then
    // every child's words.
    uint32_t ToReservedPackage(CReservedPackageData& package) override
    {
        package.SetPackageId(CTimLib::ToHex32String(Traits::kId));
        this->AddFields(package);
        for (const auto& child : m_children)
            child->ToReservedPackage(package);
        return this->GetSize();
    }

protected:
    // From a package's data texts: the count, then address and value pairs.
    // An odd number of texts is the only shape that holds a count and whole
    // pairs; any other package gives a default set.
    template <class Named>
    static std::unique_ptr<Named> FromPackage(const CReservedPackageData& package)
    {
        auto named = std::make_unique<Named>();
        Set& set = *named;
        const auto& data = package.GetDataList();
        const size_t n = data.size();
        if (n == 0 || n % 2 == 0)
            return named;
        set.SetFieldValue(0, data[0]);
        for (size_t k = 1; k + 1 < n; k += 2) {
            auto child = std::make_unique<ChildType>();
            child->SetAddressValue(data[k], data[k + 1]);
            set.m_children.push_back(std::move(child));
        }
        return named;
    }

    std::vector<std::unique_ptr<ChildType>> m_children;

private:
    static std::vector<std::unique_ptr<ChildType>> CopyChildren(
        const std::vector<std::unique_ptr<ChildType>>& source)
    {
        std::vector<std::unique_ptr<ChildType>> copy;
        copy.reserve(source.size());
        for (const auto& child : source)
            copy.push_back(std::make_unique<ChildType>(*child));
        return copy;
    }
};

using erd_traits::Names;

// GPIO tag, the first character the most significant byte.
constexpr uint32_t kGpioId = 0x4750494F;

struct GpioTraits {
    static constexpr ErdPackageType kType = ErdPackageType::Gpio;
    static constexpr Names<2> kFields = {"ADDRESS", "VALUE"};
    static constexpr const char* kSection = "Gpio";
    static constexpr const char* kEnd = "End_Gpio";
};

struct GpioSetTraits {
    using Child = CGpio;
    static constexpr ErdPackageType kType = ErdPackageType::GpioSet;
    static constexpr Names<1> kFields = {"NUM_GPIOS"};
    static constexpr uint32_t kId = kGpioId;
    static constexpr const char* kSection = "GpioSet";
    static constexpr const char* kEnd = "End GpioSet";
    static constexpr uint32_t kHeaderSize = 12;
};

struct XferTraits {
    static constexpr ErdPackageType kType = ErdPackageType::Xfer;
    static constexpr Names<2> kFields = {"DATA_ID", "LOCATION"};
    static constexpr const char* kSection = "Xfer";
    static constexpr const char* kEnd = "End_Xfer";
};

struct TBRXferSetTraits {
    using Child = CXfer;
    static constexpr ErdPackageType kType = ErdPackageType::TBRXferSet;
    static constexpr Names<2> kFields = {"XFER_LOC", "NUM_DATA_PAIRS"};
    static constexpr uint32_t kId = 0x54425258;  // TBRX
    static constexpr const char* kSection = "TBR_Xfer_Set";
    static constexpr const char* kEnd = "End TBR Xfer Set";
};

struct CustTransferAPInfoTraits {
    static constexpr ErdPackageType kType = ErdPackageType::CustTransferAPInfo;
    static constexpr Names<2> kFields = {"ADDRESS", "VALUE"};
    static constexpr const char* kSection = "TRANSFER_AP_INFO";
    static constexpr const char* kEnd = "End_TRANSFER_AP_INFO";
};

// Packed under the GPIO tag, the same as CGpioSet; TIMs already built carry
// it so, and the tag stays as it is.
struct CustTransferAPInfoSetTraits {
    using Child = CCustTransferAPInfo;
    static constexpr ErdPackageType kType = ErdPackageType::CustTransferAPInfoSet;
    static constexpr Names<1> kFields = {"NUM_TRANSFERTAPINFOCFGS"};
    static constexpr uint32_t kId = kGpioId;
    static constexpr const char* kSection = "CustTransferAPInfoSet";
    static constexpr const char* kEnd = "End CustTransferAPInfoSet";
    static constexpr uint32_t kHeaderSize = 12;
};

}  // namespace erd_set

class CGpio : public erd_set::Child<erd_set::GpioTraits> {
public:
    using CErdBase::operator=;
    virtual CGpio& operator=(const CGpio& other) = default;

    void SetAddressValue(const std::string& address, const std::string& value) { SetValues(address, value); }
};

class CGpioSet : public erd_set::Set<erd_set::GpioSetTraits> {
public:
    using CErdBase::operator=;
    virtual CGpioSet& operator=(const CGpioSet& other) = default;

    std::vector<std::unique_ptr<CGpio>>& GetGpioList() { return m_children; }
    const std::vector<std::unique_ptr<CGpio>>& GetGpioList() const { return m_children; }

    // From the data texts of a GPIO package: the count, then address and
    // value pairs. A package with no or an even number of texts gives a
    // default set.
    static std::unique_ptr<CGpioSet> CreateFromPackage(const CReservedPackageData& package)
    {
        return FromPackage<CGpioSet>(package);
    }
};

class CXfer : public erd_set::Child<erd_set::XferTraits> {
public:
    using CErdBase::operator=;
    virtual CXfer& operator=(const CXfer& other) = default;
};

class CTBRXferSet : public erd_set::Set<erd_set::TBRXferSetTraits> {
public:
    using CErdBase::operator=;
    virtual CTBRXferSet& operator=(const CTBRXferSet& other) = default;

    std::vector<std::unique_ptr<CXfer>>& GetXferList() { return m_children; }
    const std::vector<std::unique_ptr<CXfer>>& GetXferList() const { return m_children; }
};

class CCustTransferAPInfo : public erd_set::Child<erd_set::CustTransferAPInfoTraits> {
public:
    using CErdBase::operator=;
    virtual CCustTransferAPInfo& operator=(const CCustTransferAPInfo& other) = default;

    void SetAddressValue(const std::string& address, const std::string& value) { SetValues(address, value); }
};

class CCustTransferAPInfoSet : public erd_set::Set<erd_set::CustTransferAPInfoSetTraits> {
public:
    using CErdBase::operator=;
    virtual CCustTransferAPInfoSet& operator=(const CCustTransferAPInfoSet& other) = default;

    // Same rule as CGpioSet::CreateFromPackage.
    static std::unique_ptr<CCustTransferAPInfoSet> CreateFromPackage(const CReservedPackageData& package)
    {
        return FromPackage<CCustTransferAPInfoSet>(package);
    }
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
