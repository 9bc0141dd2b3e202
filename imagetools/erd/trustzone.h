#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imagetools/base/tim_lib.h"
#include "imagetools/erd/erd_base.h"
#include "imagetools/erd/init_package.h"
#include "imagetools/erd/instructions.h"

class CReservedPackageData;
class CTzOperation;
class CTzOperations;

namespace erd_init {

// No text names for a single operation and no text layers: the TrustZone
// package is never read from or written to BLF text.
struct TzTraits {
    using Operation = CTzOperation;
    using Operations = CTzOperations;
    static const std::vector<CTzOperation>& Table();
    static constexpr ErdPackageType kOperationsType = ErdPackageType::TzOperations;
    static constexpr ErdPackageType kPackageType = ErdPackageType::TzInitialization;
    inline static const std::string kOperationsSection = "TZ_Operations";
    inline static const std::string kOperationsEnd = "End_TZ_Operations";
    inline static const std::string kSection = "TZ_Initialization";
    inline static const std::string kEnd = "End_TZ_Initialization";
    inline static const std::string kPidKey = "TZ_PID";
};

}  // namespace erd_init

// One numbered setting of a TrustZone initialization package
// (TzOperationTable). It has no text form of its own.
class CTzOperation : public erd_init::Operation<erd_init::TzTraits> {
public:
    using Operation::Operation;

    static const std::vector<CTzOperation>& TzOperationTable();
};

// The operations of a TrustZone package. Like the package itself it keeps
// the base's text operations: it reads and writes no BLF text.
class CTzOperations : public erd_init::OperationList<erd_init::TzTraits> {
public:
    virtual CTzOperations& operator=(const CTzOperations& other) = default;
};

// The TrustZone initialization package: PID, operations and script, packed
// like the DDR initialization package. Its content is set by the code that
// makes it (the editor), never read from BLF text.
class CTzInitialization : public erd_init::InitPackage<erd_init::TzTraits> {
public:
    virtual CTzInitialization& operator=(const CTzInitialization& other) = default;
};
