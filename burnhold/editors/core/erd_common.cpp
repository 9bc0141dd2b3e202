/*
 * Reaches the concrete class behind a CErdBase reference, so that dialogs can read or set a PID
 * and copy whole packages without knowing the type. The type number of the package selects the
 * class, and a dynamic_cast then gives access to it. PID access covers the four initialisation
 * classes; assignment also handles classes with content of their own and falls back to the base
 * assignment for the rest.
 */
#include "burnhold/editors/core/erd_common.h"

#include "imagetools/erd/ddr_initialization.h"
#include "imagetools/erd/gpp_initialization.h"
#include "imagetools/erd/image_maps.h"
#include "imagetools/erd/set_packages.h"
#include "imagetools/erd/single_record_packages.h"
#include "imagetools/erd/trustzone.h"

#include <type_traits>

namespace {

// Calls `visit` with the package as its initialisation-package class;
// returns `otherwise` for any other type.
template <class Package, class Visit, class Result>
Result VisitInit(Package& package, Visit&& visit, Result otherwise)
{
    // The cast target is const when Package is, so one template serves reading and writing. These
    // are reference casts: a package whose type number disagrees with its class throws
    // std::bad_cast instead of returning `otherwise`.
    switch (static_cast<ErdPackageType>(package.GetErdType())) {
    case ErdPackageType::DDRInitialization:
        return visit(dynamic_cast<std::conditional_t<std::is_const_v<Package>, const CDDRInitialization,
                                                     CDDRInitialization>&>(package));
    case ErdPackageType::GPPInitialization:
        return visit(dynamic_cast<std::conditional_t<std::is_const_v<Package>, const CGPPInitialization,
                                                     CGPPInitialization>&>(package));
    case ErdPackageType::TzInitialization:
        return visit(dynamic_cast<std::conditional_t<std::is_const_v<Package>, const CTzInitialization,
                                                     CTzInitialization>&>(package));
    case ErdPackageType::VendorDDRInitialization:
        return visit(dynamic_cast<std::conditional_t<std::is_const_v<Package>, const CVendorDDRInitialization,
                                                     CVendorDDRInitialization>&>(package));
    default:
        return otherwise;
    }
}

// Assigning through the base reference would use CErdBase's own operator=, so both sides are cast
// to Named first. If either is not a Named, the result is false and nothing has been written.
template <class Named>
bool AssignAs(CErdBase& package, const CErdBase& source)
{
    auto* target = dynamic_cast<Named*>(&package);
    const auto* from = dynamic_cast<const Named*>(&source);
    if (!target || !from)
        return false;
    *target = *from;
    return true;
}

}  // namespace

const std::string* InitPackagePid(const CErdBase& package)
{
    // The result points at the string behind GetPid(), not at a copy, so it must not outlive the
    // package. The null is cast because Result is deduced from it, and a bare nullptr would give
    // the wrong type.
    return VisitInit(package, [](const auto& init) -> const std::string* { return &init.GetPid(); },
                     static_cast<const std::string*>(nullptr));
}

bool SetInitPackagePid(CErdBase& package, const std::string& pid)
{
    return VisitInit(
        package,
        [&pid](auto& init) {
            init.SetPid(pid);
            return true;
        },
        false);
}

bool AssignErdPackage(CErdBase& package, const CErdBase& source)
{
    // This test also protects the default branch, which would otherwise assign base fields between
    // packages of different types.
    if (package.GetErdType() != source.GetErdType())
        return false;
    switch (static_cast<ErdPackageType>(package.GetErdType())) {
    case ErdPackageType::DDRInitialization:
        return AssignAs<CDDRInitialization>(package, source);
    case ErdPackageType::GPPInitialization:
        return AssignAs<CGPPInitialization>(package, source);
    case ErdPackageType::TzInitialization:
        return AssignAs<CTzInitialization>(package, source);
    case ErdPackageType::VendorDDRInitialization:
        return AssignAs<CVendorDDRInitialization>(package, source);
    case ErdPackageType::ImageMaps:
        return AssignAs<CImageMaps>(package, source);
    case ErdPackageType::ConsumerID:
        return AssignAs<CConsumerID>(package, source);
    case ErdPackageType::GpioSet:
        return AssignAs<CGpioSet>(package, source);
    case ErdPackageType::TBRXferSet:
        return AssignAs<CTBRXferSet>(package, source);
    case ErdPackageType::UsbVendorReq:
        return AssignAs<CUsbVendorReq>(package, source);
    default:
        // Field-only packages: the base's assignment copies every field.
        package = source;
        return true;
    }
}

