// The build pipelines of the TIM writer: each runs the writing and trust
// steps in order and leaves no file open, whatever the outcome. A TIM file
// is built as a staged file and only a build that succeeds puts it in the
// TIM's place; a failed one leaves the TIM as it was, or absent.

#include "imagetools/tim/image_builder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "imagetools/base/log.h"
#include "imagetools/erd/ddr_initialization.h"
#include "imagetools/erd/image_maps.h"
#include "imagetools/tim/tim_descriptor.h"

namespace {

// How the pipelines name a failed trust step: BuildTim prints the line to
// the console at once, the others through the error log.
void ConsoleFailure(const char* step)
{
    std::printf("%s failed\n", step);
    std::fflush(stdout);
}

void LoggedFailure(const char* step)
{
    PrintErrorLog("\n%s failed\n", step);
}

// An image-maps package one of whose maps has the image type 3.
bool HasImageMapOfType3(const CExtendedReservedData& erd)
{
    for (const auto& package : erd.Packages) {
        // The type code names the class; a package that is not one is skipped.
        const auto* imageMaps = package->GetErdType() == static_cast<int>(ErdPackageType::ImageMaps)
                                    ? dynamic_cast<const CImageMaps*>(package.get())
                                    : nullptr;
        if (!imageMaps)
            continue;
        for (const auto& map : imageMaps->GetMapList()) {
            const auto& values = map->GetFieldValues();
            if (values.size() > CImageMapInfo::kImageType &&
                CTimLib::ParseNumber(values[CImageMapInfo::kImageType]) == 3)
                return true;
        }
    }
    return false;
}

// Removes what the reserved area must not carry for this platform and keeps
// the header's reserved size in step with it.
void PrunePackages(CTimDescriptor& descriptor, int platformType)
{
    CExtendedReservedData& erd = descriptor.GetExtendedReservedData();
    TimHeaderRecord& header = descriptor.GetTimHeader();
    if (platformType > 12 && HasImageMapOfType3(erd)) {
        for (auto& package : erd.Packages) {
            auto* ddr = package->GetErdType() == static_cast<int>(ErdPackageType::DDRInitialization)
                            ? dynamic_cast<CDDRInitialization*>(package.get())
                            : nullptr;
            if (ddr) {
                header.SizeOfReserved -= ddr->GetScript().RemovePpInstructions();
                break;
            }
        }
    }
    for (auto it = erd.Packages.begin(); it != erd.Packages.end();) {
        if ((*it)->GetErdType() == static_cast<int>(ErdPackageType::VendorDDRInitialization)) {
            header.SizeOfReserved -= (*it)->GetSize();
            it = erd.Packages.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace

bool CImageBuilder::BuildTim(CTimDescriptor& descriptor, int blockAddressFlag, int platformType,
                             const std::string& workFolder, bool prefixFbfImages, bool sign, bool prefixAllImages)
{
    if (m_skip)
        return true;
    return RunStaged(descriptor, [&] {
        PrunePackages(descriptor, platformType);

        m_blockAddressFlag = blockAddressFlag;
        m_platformType = platformType;
        m_workFolder = workFolder;
        uint32_t sizeToSign = 0;
        if (!WriteTimRecords(descriptor, sizeToSign, prefixFbfImages, sign, prefixAllImages))
            return false;
        if (sign)
            return SignWrittenTim(descriptor, sizeToSign, ConsoleFailure);
        // An unsigned TIM the boot ROM checks by its self-hash: without it the
        // TIM is not usable, so a failure fails the build.
        if (!prefixAllImages && !InstallTimHash()) {
            PrintErrorLog("InstallTimHash failed\n");
            return false;
        }
        return true;
    });
}

bool CImageBuilder::BuildTimInFolder(CTimDescriptor& descriptor, int platformType, const std::string& workFolder,
                                     bool prefixFbfImages, bool sign, bool prefixAllImages)
{
    return RunStaged(descriptor, [&] {
        m_platformType = platformType;
        m_workFolder = workFolder;
        uint32_t sizeToSign = 0;
        if (!WriteTimRecords(descriptor, sizeToSign, prefixFbfImages, sign, prefixAllImages))
            return false;
        return !sign || SignWrittenTim(descriptor, sizeToSign, LoggedFailure);
    });
}

bool CImageBuilder::BuildTimNoDsAndTimHash(CTimDescriptor& descriptor, int blockAddressFlag, bool prefixFbfImages,
                                           bool prefixAllImages, const std::string& outputPath)
{
    return RunStaged(descriptor, [&] {
        m_blockAddressFlag = blockAddressFlag;
        uint32_t sizeToSign = 0;
        if (!WriteTimRecords(descriptor, sizeToSign, prefixFbfImages, true, prefixAllImages, &outputPath))
            return false;
        m_timPath = outputPath;
        const bool ok = ProcessDsaInfo(descriptor);
        if (!ok)
            PrintErrorLog("ProcessDsaInfo failed\n");
        return CloseTimOutput(ok);
    });
}

bool CImageBuilder::WriteTimRecords(CTimDescriptor& descriptor, uint32_t& sizeToSign, bool prefixFbfImages,
                                    bool sign, bool prefixAllImages, const std::string* outputPath)
{
    uint32_t timLengthToSign = GetTimLengthToSign(descriptor);
    bool ok = ProcessImages(sizeToSign, timLengthToSign, descriptor, prefixFbfImages, sign, prefixAllImages,
                            outputPath);
    if (!ok)
        PrintErrorLog("\nProcessImages failed\n");
    if (ok && sign && !(ok = ProcessKeyInfo(descriptor)))
        PrintErrorLog("ProcessKeyInfo failed\n");
    if (ok && !(ok = ProcessReservedData(descriptor)))
        PrintErrorLog("ProcessReservedData failed\n");
    return CloseTimOutput(ok);
}

bool CImageBuilder::SignWrittenTim(CTimDescriptor& descriptor, uint32_t sizeToSign, void (*reportFailure)(const char*))
{
    // The block can only fail to reach the TIM on a write error; signing a
    // TIM without it would install a signature over the wrong bytes.
    if (!ProcessDsaInfo(descriptor)) {
        reportFailure("ProcessDsaInfo");
        CloseOutput();
        return false;
    }
    bool signedOk;
    if (TimFormat::IsEcdsaAlgorithm(descriptor.GetDsRecord().DSAlgorithmID())) {
        signedOk = EncryptTimImgWithECDSA(descriptor, sizeToSign);
    } else {
        signedOk = EncryptTimImgWithRSA(descriptor, sizeToSign);
        if (signedOk)
            ReverseTimSignature(descriptor);
    }
    if (signedOk && !(signedOk = InstallDigitalSignature(descriptor)))
        reportFailure("InstallDigitalSignature");
    return CloseTimOutput(signedOk);
}

bool CImageBuilder::CloseTimOutput(bool ok)
{
    if (!CloseOutput() && ok) {
        PrintErrorLog("Error: %s write error\n", m_timPath.c_str());
        return false;
    }
    return ok;
}

bool CImageBuilder::RunStaged(const CTimDescriptor& descriptor, const std::function<bool()>& steps)
{
    m_stageTim = true;
    bool ok = false;
    try {
        ok = steps();
    } catch (...) {
        m_stageTim = false;
        DiscardStagedTim();
        CloseOutput();
        RemoveCreatedTim(descriptor);
        throw;
    }
    m_stageTim = false;
    if (ok && CommitStagedTim())
        return true;
    DiscardStagedTim();
    CloseOutput();
    RemoveCreatedTim(descriptor);
    return false;
}

void CImageBuilder::RemoveCreatedTim(const CTimDescriptor& descriptor) const
{
    if (descriptor.GetImageList().empty())
        return;
    const std::string& path = descriptor.GetImageList().front()->GetImageFilePath();
    if (path.empty() || IsTempFolderFile(path) || !descriptor.IsCreatedTimFile(path))
        return;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
        ::unlink(path.c_str());
}
