#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "imagetools/base/tim_lib.h"
#include "imagetools/erd/erd_base.h"
#include "imagetools/erd/init_package.h"
#include "imagetools/erd/instructions.h"
#include "imagetools/erd/reserved_package_data.h"

class CDDROperation;
class CDDROperations;

namespace erd_init {

struct DdrTraits {
    using Operation = CDDROperation;
    using Operations = CDDROperations;
    static const std::vector<CDDROperation>& Table();
    static constexpr ErdPackageType kOperationsType = ErdPackageType::DDROperations;
    static constexpr ErdPackageType kPackageType = ErdPackageType::DDRInitialization;
    inline static const std::string kOperationSection = "DDROperation";
    inline static const std::string kOperationEnd = "End_DDROperation";
    inline static const std::string kOperationsSection = "DDROperations";
    inline static const std::string kOperationsEnd = "End_DDROperations";
    inline static const std::string kSection = "DDR_Initialization";
    inline static const std::string kEnd = "End_DDR_Initialization";
    inline static const std::string kPidKey = "DDR_PID";
    inline static const std::string& kOperationsOpen = kOperationsSection;
    static constexpr bool kHexPid = false;
};

// The vendor package shares the DDR operations; its section, its end line
// and the line that opens its operations are its own, and its PID is a
// hexadecimal number.
struct VendorDdrTraits : DdrTraits {
    static constexpr ErdPackageType kPackageType = ErdPackageType::VendorDDRInitialization;
    inline static const std::string kSection = "Vendor_DDR_Initialization";
    inline static const std::string kEnd = "END_Vendor_DDR_Initialization";
    // The operations open on "DDROperation"; their own reader still wants
    // "DDROperations", so a line with only the singular is taken and dropped.
    inline static const std::string& kOperationsOpen = kOperationSection;
    static constexpr bool kHexPid = true;
};

}  // namespace erd_init

// One numbered setting of a DDR initialization package, taken from
// DDROperationTable by name, with its value.
class CDDROperation : public erd_init::TextOperation<erd_init::DdrTraits> {
public:
    using TextOperation::TextOperation;

    static const std::vector<CDDROperation>& DDROperationTable();
};

// The ordered operations of one DDR initialization package. ParseText
// appends the operations of a "DDROperations" sub-section.
class CDDROperations : public erd_init::TextOperationList<erd_init::DdrTraits> {
public:
    virtual CDDROperations& operator=(const CDDROperations& other) = default;
};

class CVendorDDRInitialization;

// The DDR initialization package of a TIM. ParseText reads a
// "DDR_Initialization" section up to its end line. False when an operations
// or script sub-section fails or a line is too long; the end of the input
// before the end line is no failure.
class CDDRInitialization : public erd_init::TextInitPackage<erd_init::DdrTraits> {
public:
    virtual CDDRInitialization& operator=(const CDDRInitialization& other) = default;

    std::string GetDdrPid() const { return m_pid; }
    // Takes the vendor package's operations and script (deep copies) under
    // the given PID; the base fields stay.
    bool AssignVendorDdr(const CVendorDDRInitialization& vendor, const std::string& pid);
};

// The DDR initialization of one memory part. Its PID is a hexadecimal
// number: vendor id in bits 8 to 15, size code in bits 0 to 7. The image
// preparation makes one TIM per vendor package through AssignVendorDdr.
class CVendorDDRInitialization : public erd_init::TextInitPackage<erd_init::VendorDdrTraits> {
public:
    virtual CVendorDDRInitialization& operator=(const CVendorDDRInitialization& other) = default;

    // The vendor's name followed by "_DDR_Initialization". Puts "0x" in
    // front of a PID that has no prefix.
    const std::string& GetSectionName() const override;

    std::string GetDdrPid() const { return m_pid; }
    // Reads the PID as hexadecimal, with or without its prefix.
    bool GetVendorIdAndSize(uint8_t& vendor, uint8_t& size) const;

private:
    // Changes when the section name is asked for.
    mutable std::string m_sectionName;
};
