#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "imagetools/base/tim_lib.h"
#include "imagetools/erd/erd_base.h"
#include "imagetools/erd/init_package.h"
#include "imagetools/erd/instructions.h"

class CReservedPackageData;
class CGPPOperation;
class CGPPOperations;

namespace erd_init {

struct GppTraits {
    using Operation = CGPPOperation;
    using Operations = CGPPOperations;
    static const std::vector<CGPPOperation>& Table();
    static constexpr ErdPackageType kOperationsType = ErdPackageType::GPPOperations;
    static constexpr ErdPackageType kPackageType = ErdPackageType::GPPInitialization;
    inline static const std::string kOperationSection = "GPPOperation";
    inline static const std::string kOperationEnd = "End_GPPOperation";
    inline static const std::string kOperationsSection = "GPPOperations";
    inline static const std::string kOperationsEnd = "End_GPPOperations";
    inline static const std::string kSection = "GPP";
    inline static const std::string kEnd = "End_GPP";
    inline static const std::string kPidKey = "GPP_PID";
    inline static const std::string& kOperationsOpen = kOperationsSection;
    static constexpr bool kHexPid = false;
};

}  // namespace erd_init

// One numbered setting of a GPP initialization package (GPPOperationTable).
class CGPPOperation : public erd_init::TextOperation<erd_init::GppTraits> {
public:
    using TextOperation::TextOperation;

    static const std::vector<CGPPOperation>& GPPOperationTable();
};

class CGPPOperations : public erd_init::TextOperationList<erd_init::GppTraits> {
public:
    virtual CGPPOperations& operator=(const CGPPOperations& other) = default;
};

// The GPP initialization package: PID (e.g. GPP1, its tag is the package
// id), operations and boot instruction script. Consumer-id packages refer
// to it by its PID.
//
// ParseText reads a section whose first line contains "GPP". A failed
// operations or script sub-section, or a line too long to read whole, fails
// the package: reading on would end it at "End_GPPOperations" and leave its
// script to whoever reads next.
class CGPPInitialization : public erd_init::TextInitPackage<erd_init::GppTraits> {
public:
    virtual CGPPInitialization& operator=(const CGPPInitialization& other) = default;
};
