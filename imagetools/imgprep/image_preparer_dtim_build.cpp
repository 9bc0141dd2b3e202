// Building one DTIM: its header, keys and the reserved data its kind needs.
#include <algorithm>
#include <memory>

#include "imagetools/base/log.h"
#include "imagetools/base/zmrbhd_exception.h"
#include "imagetools/erd/ddr_initialization.h"
#include "imagetools/imgprep/image_preparer.h"
#include "imagetools/imgprep/preparer_support.h"

namespace {

// The TIM-included type that DtimNameOfType gives for "DTim.PPsetting".
constexpr int32_t kPpSettingType = 6;

// One build of the PP-setting DTIM: the main TIM's own DDR package under the
// DTIM's own name, or a vendor package under its pairing's name.
struct PpVariant {
    std::string McpKey;
    // GeneratePpSettingDtims sets exactly one of Ddr and Vendor. Both are borrowed pointers, and
    // Ddr points into the packages of m_TimDescriptor, which must not change while the variants
    // are in use.
    const CDDRInitialization* Ddr = nullptr;
    const CVendorDDRInitialization* Vendor = nullptr;
};

}  // namespace

// Expects the caller to have filled m_DtimTimImages with the DTIM entry and its images. It returns
// true or throws, and in both cases the image list and the descriptor's images are dropped first,
// so the next DTIM starts without them.
bool CImagePreparer::GenerateDTIM(int32_t timIncludedType)
{
    PrintLog("\nGenerating DTIM image bin ....\n");
    m_Trusted = m_BlfParser.GetBlfSettings().Trusted;
    m_SkipTimBuilder = m_BlfParser.GetBlfSettings().SkipTimBuilder;
    if (m_SkipTimBuilder)
        PrintLog("\nSkip Generating DTIM image bin ....\n");

    CTimDescriptor& dtim = m_DtimDescriptor;
    TimHeaderRecord& header = dtim.GetTimHeader();
    dtim.SetTrusted(m_Trusted);
    header.Trusted = m_Trusted ? 1 : 0;
    dtim.SetImageList(m_DtimTimImages);
    header.NumImages = static_cast<uint32_t>(m_DtimTimImages.size());
    // The descriptor is reused for every DTIM, so the reserved data of the one before must go or
    // it would end up in this one.
    header.SizeOfReserved = 0;
    header.NumKeys = static_cast<uint32_t>(dtim.GetKeyList().size());
    dtim.GetReservedDataList().clear();
    dtim.GetExtendedReservedData().Packages.clear();

    bool built = true;
    if (timIncludedType == kPpSettingType) {
        built = GeneratePpSettingDtims();
    } else {
        if (timIncludedType == 2 || timIncludedType == 3) {
            if (const CReservedPackageData* nera =
                    FindReservedPackage(m_TimDescriptor, "NERA_CUMIZED_INFO_TRANSFER_TOAP_ID"))
                dtim.GetReservedDataList().push_back(std::make_unique<CReservedPackageData>(*nera));
        }
        // Runs after the package has been added, so that the header's size includes it.
        imgprep::UpdateSizeOfReserved(dtim);
        built = GenerateVendorTimFile(dtim, "");
    }
    if (!built) {
        PrintErrorLog("GenerateVendorDDRTimFile for DTIM return false");
        m_DtimTimImages.clear();
        dtim.DiscardImages();
        ThrowZmrbhd("%s", "GenerateVendorDDRTimFile for DTIM failed");
    }
    m_DtimTimImages.clear();
    dtim.DiscardImages();
    return true;
}

// Builds one file for each variant, the TIM's own DDR packages first and the vendor packages after
// them. The first build that fails ends the loop.
bool CImagePreparer::GeneratePpSettingDtims()
{
    std::vector<PpVariant> variants;
    std::string ddrPid;
    for (const auto& package : m_TimDescriptor.GetExtendedReservedData().Packages) {
        if (package->GetErdType() == static_cast<int>(ErdPackageType::DDRInitialization)) {
            const auto* ddr = static_cast<const CDDRInitialization*>(package.get());
            variants.push_back({"", ddr, nullptr});
            // With several DDR packages the last one's PID stays, and it is passed on to each
            // vendor package below.
            ddrPid = ddr->GetDdrPid();
        }
    }
    for (const VendorDdrVariant& vendor : VendorDdrVariants())
        variants.push_back({vendor.McpKey, nullptr, vendor.Package});

    CTimDescriptor& dtim = m_DtimDescriptor;
    CExtendedReservedData& erd = dtim.GetExtendedReservedData();
    erd.ConsumerIds.clear();
    for (const PpVariant& variant : variants) {
        // These platforms get one file for each variant without DDR data; SizeOfReserved is still
        // the 0 set by GenerateDTIM.
        if (m_PlatformType <= 8) {
            if (!GenerateVendorTimFile(dtim, variant.McpKey))
                return false;
            continue;
        }
        // A copy, because RemoveNonPpInstructions cuts the script in place and the main TIM must
        // keep its full script.
        auto ddr = variant.Ddr ? std::make_unique<CDDRInitialization>(*variant.Ddr)
                               : std::make_unique<CDDRInitialization>();
        if (variant.Vendor)
            ddr->AssignVendorDdr(*variant.Vendor, ddrPid);
        ddr->GetScript().RemoveNonPpInstructions();
        if (!ddr->GetScript().GetInstructions().empty()) {
            // Read before the move below, after which ddr is null. The PID then selects the
            // consumers of the main TIM that list it.
            const std::string pid = ddr->GetDdrPid();
            erd.Packages.push_back(std::move(ddr));
            for (const auto& consumer : m_TimDescriptor.GetExtendedReservedData().ConsumerIds) {
                const auto& pids = consumer->GetPIDList();
                if (std::find(pids.begin(), pids.end(), pid) != pids.end())
                    erd.ConsumerIds.push_back(std::make_unique<CConsumerID>(*consumer));
            }
        }
        // Each variant declares its own reserved size: one without a DDR
        // package must not carry the size of the one before.
        const int size = erd.GetSize();
        // The 16 is added only when there is reserved data: a size of 100 gives 116, and 0 stays
        // 0.
        dtim.GetTimHeader().SizeOfReserved = size != 0 ? static_cast<uint32_t>(size) + 16 : 0;
        if (!GenerateVendorTimFile(dtim, variant.McpKey))
            return false;
        // Takes this variant's consumers and package out again, so the next file does not inherit
        // them. A variant whose script came out empty added no package, hence the test against
        // end.
        erd.ConsumerIds.clear();
        const auto first = std::find_if(erd.Packages.begin(), erd.Packages.end(), [](const auto& package) {
            const int type = package->GetErdType();
            return type == static_cast<int>(ErdPackageType::DDRInitialization) ||
                   type == static_cast<int>(ErdPackageType::VendorDDRInitialization);
        });
        if (first != erd.Packages.end())
            erd.Packages.erase(first);
    }
    return true;
}
