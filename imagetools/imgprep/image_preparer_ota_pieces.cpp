// Pieces of the images of an over-the-air package: an image larger than the
// package's split size becomes several piece files in the temp folder, each
// with its own image entry at its own flash address.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "imagetools/base/bin_file_reader.h"
#include "imagetools/base/file_utils.h"
#include "imagetools/base/log.h"
#include "imagetools/base/text_utils.h"
#include "imagetools/base/tim_lib.h"
#include "imagetools/flash/fbf_file.h"
#include "imagetools/imgprep/image_preparer.h"

namespace {

std::string HexErase(uint64_t value)
{
    char text[32];
    snprintf(text, sizeof text, "0x%08X", static_cast<uint32_t>(value));
    return text;
}

// The piece files one split makes. Two images of one file name in different
// folders get piece names of their own; the files are removed again unless
// the split succeeds.
class CPieceFiles {
public:
    explicit CPieceFiles(std::string folder) : m_folder(std::move(folder)) {}
    ~CPieceFiles()
    {
        if (!m_kept)
            for (const auto& [name, source] : m_names)
                RemoveFile(m_folder + "/" + name);
    }
    CPieceFiles(const CPieceFiles&) = delete;
    CPieceFiles& operator=(const CPieceFiles&) = delete;

    std::string Name(int n, const std::string& file, const std::string& source)
    {
        std::string name = std::to_string(n) + "_" + file;
        for (int k = 1;; ++k) {
            auto [it, added] = m_names.emplace(name, source);
            if (added || it->second == source)
                return m_folder + "/" + name;
            name = std::to_string(n) + "_" + std::to_string(k) + "_" + file;
        }
    }
    void Keep() { m_kept = true; }

private:
    std::string m_folder;
    std::map<std::string, std::string> m_names;  // piece file name -> its image's path
    bool m_kept = false;
};

}  // namespace

bool CImagePreparer::SplitImagesForOta(uint32_t pieceSize)
{
    // A piece size of 0 would cut pieces of nothing forever.
    if (pieceSize == 0) {
        PrintErrorLog("Error: OTA image split size 0 is not valid\n");
        return false;
    }
    ImageList pieces;
    CPieceFiles files(m_TempFolder);
    for (const auto& image : m_TimDescriptor.GetImageList()) {
        if (!image->GetImageEnable())
            continue;
        const std::string& path = image->GetImageFilePath();
        binfile::UniqueFile in(OpenRegularFile(path));
        if (!in) {
            PrintErrorLog("Error: Can't open  %s file!\n", path.c_str());
            return false;
        }
        off_t end = -1;
        if (fseeko(in.get(), 0, SEEK_END) == 0)
            end = ftello(in.get());
        if (end < 0) {
            PrintErrorLog("Error: Can't open  %s file!\n", path.c_str());
            return false;
        }
        uint64_t remaining = static_cast<uint64_t>(end);
        if (remaining <= pieceSize) {
            pieces.push_back(std::make_unique<CImageDescription>(*image));
            continue;
        }
        const size_t slash = path.rfind('/');
        const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
        std::string addressText = image->GetFlashEntryAddress();
        uint64_t address = StringToUInt64(addressText);
        uint64_t eraseLeft = image->GetImageEraseSize();
        for (int n = 1; remaining != 0; ++n) {
            auto piece = std::make_unique<CImageDescription>(*image);
            const std::string piecePath = files.Name(n, file, path);
            const bool full = remaining > pieceSize;
            const uint64_t size = full ? pieceSize : remaining;
            // Piece n starts n - 1 piece sizes into the image; it is written
            // beside its name and renamed into place once complete.
            errno = 0;
            if (CFBF_File::CopyFileRange(path, static_cast<uint32_t>(n - 1), static_cast<uint32_t>(size), pieceSize,
                                         piecePath) == 0) {
                const int error = errno;
                PrintLog("Save %s Blf file Failed,error:  %s with errno: %d\n", file.c_str(), strerror(error), error);
                return false;
            }
            piece->SetImageFilePath(piecePath);
            piece->SetTimFlashEntryAddress(CTimLib::ToHex40String(address));
            // Erase sizes that do not cover the image end at 0.
            const uint64_t erase = full ? pieceSize : eraseLeft;
            piece->SetImageSize(static_cast<uint32_t>(size));
            piece->SetImageEraseSize(static_cast<uint32_t>(erase));
            piece->SetEraseSizeText(HexErase(erase));
            pieces.push_back(std::move(piece));
            remaining -= size;
            eraseLeft = eraseLeft > size ? eraseLeft - size : 0;
            address += size;
        }
    }
    m_TimDescriptor.DiscardImages();
    m_TimDescriptor.SetImageList(pieces);
    files.Keep();
    return true;
}
