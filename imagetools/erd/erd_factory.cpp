// The package factories of CErdBase. They live apart from the base class
// because each of them knows every package class.

#include <array>
#include <string_view>

#include "imagetools/erd/ddr_initialization.h"
#include "imagetools/erd/erd_base.h"
#include "imagetools/erd/gpp_initialization.h"
#include "imagetools/erd/image_maps.h"
#include "imagetools/erd/instructions.h"
#include "imagetools/erd/set_packages.h"
#include "imagetools/erd/single_record_packages.h"
#include "imagetools/erd/trustzone.h"

namespace {

using Type = ErdPackageType;

template <class T>
std::unique_ptr<CErdBase> Create()
{
    return std::make_unique<T>();
}

template <class T>
std::unique_ptr<CErdBase> Copy(const CErdBase& erd)
{
    // A package whose type code names another class breaks the interface's
    // invariant; the reference cast reports it with std::bad_cast.
    return std::make_unique<T>(dynamic_cast<const T&>(erd));
}

struct FactoryRow {
    Type type;
    std::unique_ptr<CErdBase> (*create)();
    std::unique_ptr<CErdBase> (*copy)(const CErdBase&);
    // The name the editor passes to CreateBySectionName; empty for none.
    std::string_view sectionName;
};

template <class T>
constexpr FactoryRow Row(Type type, std::string_view sectionName)
{
    return {type, &Create<T>, &Copy<T>, sectionName};
}

// The GPP operations live only inside a GPP initialization package, which
// copies them itself; no factory makes or copies them on their own.
// Three editor names differ from the names the packages read and write:
// "Instruction", "DDR_Operations" and "Vendor_DDR_Initialization".
constexpr std::array<FactoryRow, 26> kFactories = {{
    Row<CAutoBind>(Type::AutoBind, "AutoBind"),
    Row<CEscapeSeq>(Type::EscapeSeq, "Escape_Sequence"),
    Row<CGpioSet>(Type::GpioSet, "GpioSet"),
    Row<CGpio>(Type::Gpio, "Gpio"),
    Row<CResume>(Type::Resume, "Resume"),
    Row<CResumeDdr>(Type::ResumeDdr, "Resume_DDR"),
    Row<CTBRXferSet>(Type::TBRXferSet, "TBR_Xfer_Set"),
    Row<CXfer>(Type::Xfer, "Xfer"),
    Row<CUart>(Type::Uart, "Uart"),
    Row<CUsb>(Type::Usb, "Usb"),
    Row<CUsbVendorReq>(Type::UsbVendorReq, "Usb_Vendor_Request"),
    Row<CConsumerID>(Type::ConsumerID, "Consumer_ID"),
    Row<CGPPInitialization>(Type::GPPInitialization, "GPP"),
    Row<CDDRInitialization>(Type::DDRInitialization, "DDR_Initialization"),
    Row<CVendorDDRInitialization>(Type::VendorDDRInitialization, "Vendor_DDR_Initialization"),
    Row<CInstructions>(Type::Instructions, "Instruction"),
    Row<CDDROperations>(Type::DDROperations, "DDR_Operations"),
    Row<CCoreReset>(Type::CoreReset, "Core_Reset"),
    Row<CTzInitialization>(Type::TzInitialization, "TZ_Initialization"),
    Row<CTzOperations>(Type::TzOperations, "TZ_Operations"),
    Row<CBbmt>(Type::Bbmt, "BBMT"),
    Row<CImageMaps>(Type::ImageMaps, "Image_Maps"),
    Row<CImageMapInfo>(Type::ImageMapInfo, "Image_Map_Info"),
    Row<CEscapeSeqV2>(Type::EscapeSeqV2, "Escape_SequenceV2"),
    Row<CCustTransferAPInfoSet>(Type::CustTransferAPInfoSet, "CustTransferAPInfoSet"),
    Row<CCustTransferAPInfo>(Type::CustTransferAPInfo, "TRANSFER_AP_INFO"),
}};

const FactoryRow* FindByType(int type)
{
    for (const FactoryRow& row : kFactories) {
        if (static_cast<int>(row.type) == type)
            return &row;
    }
    return nullptr;
}

}  // namespace

std::unique_ptr<CErdBase> CErdBase::Clone() const
{
    const FactoryRow* row = FindByType(GetErdType());
    return row ? row->copy(*this) : nullptr;
}

std::unique_ptr<CErdBase> CErdBase::CreateByType(int type)
{
    const FactoryRow* row = FindByType(type);
    return row ? row->create() : nullptr;
}

std::unique_ptr<CErdBase> CErdBase::CreateBySectionName(const std::string& name)
{
    for (const FactoryRow& row : kFactories) {
        if (row.sectionName == name)
            return row.create();
    }
    return nullptr;
}
