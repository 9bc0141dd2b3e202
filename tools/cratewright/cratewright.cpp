/*
 * Builds a download package from a BLF in a private work folder and copies it to its final path
 * once it is complete. Run checks the output path first, lets the library build the package, and
 * with -h passes it to AddFuseKeyHash, which unpacks it, adds the digest of the signing key and
 * packs it again. FuseKeyHashInput selects the words to digest and GenerateFuseKeyHash digests and
 * writes them. A failure at any step returns 1, and the work folder's destructor clears the
 * intermediate files.
 */
#include "tools/cratewright/cratewright.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "imagetools/base/fd_copy.h"
#include "imagetools/base/log.h"
#include "imagetools/base/path_utils.h"
#include "imagetools/base/staged_file.h"
#include "imagetools/tim/image_builder.h"
#include "imagetools/tim/key.h"
#include "imagetools/tim/tim_descriptor.h"
#include "imagetools/toolapi/archive_utils.h"
#include "imagetools/toolapi/blf_info_entries.h"
#include "imagetools/toolapi/download_package.h"
#include "tools/common/console.h"
#include "tools/common/key_hash_input.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kVersion = "4.9.1.3";
constexpr const char* kDate = "2021-9-7";
constexpr const char* kHashFileName = "FuseKeyHash.bin";
constexpr const char* kBuildFailed = "Make Download Package failed....\n";
// TIM versions above this one put the tag word and the RSA key words into
// the fuse-key hash input.
constexpr uint32_t kTaggedTimVersion = 0x303FF;
// Platform codes above this one digest a fixed 516 bytes (129 words).
constexpr int kFixedLengthPlatform = 13;
// 129 words of 4 bytes each, which is also the size of a tag word followed by two areas of 64
// words.
constexpr size_t kFixedLengthBytes = 516;
// The copies in FuseKeyHashInput do not check bounds, so this must hold the longest list
// BuildKeyHashInput returns. It must also cover the 129 words of the fixed length.
constexpr size_t kInputWords = 260;

// A private work folder of this run (0700), removed with everything in it
// when the run ends: nothing outside it is ever deleted.
class WorkFolder {
public:
    // An unset or empty TMPDIR falls back to /tmp. mkdtemp replaces the X characters in the string
    // itself, so pattern then holds the real name. On failure the path stays empty, which the
    // caller has to test.
    WorkFolder()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/cratewright.XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr)
            m_path = pattern;
    }
    ~WorkFolder()
    {
        if (!m_path.empty()) {
            // The error_code overload keeps a failed removal from throwing out of the destructor.
            std::error_code ec;
            fs::remove_all(m_path, ec);
        }
    }
    // A copy would remove the same folder a second time, possibly while the other object still
    // uses it.
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// The hash id is the digest's size in bytes: 20 * 8 = 160, 32 * 8 = 256, 64 * 8 = 512.
// GenerateFuseKeyHash relies on this when it writes the digest. Null means the id has no digest
// here.
const char* DigestName(uint32_t hashId)
{
    switch (hashId) {
    case 20: return "SHA-160";
    case 32: return "SHA-256";
    case 64: return "SHA-512";
    default: return nullptr;
    }
}

// The last component of the package path up to its last ".".
std::string PackageName(const std::string& packagePath)
{
    // Without a slash, npos + 1 wraps to 0 and the whole path is the name. "/out/board.v2.zip"
    // gives "board.v2".
    std::string name = packagePath.substr(packagePath.find_last_of('/') + 1);
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// Copies the finished package into its place through a staged file.
bool InstallPackage(const std::string& source, const std::string& target)
{
    // The data is copied, not renamed, because the work folder may lie on another file system,
    // which a rename cannot cross.
    const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat st {};
    CStagedFile out;
    bool ok = fstat(in, &st) == 0 && out.Open(target);
    if (ok) {
        const uint64_t size = static_cast<uint64_t>(st.st_size);
        // Commit is reached only when the full size was copied; a short copy or a read error
        // leaves the target uncommitted.
        ok = CopyFdRange(in, 0, out.Descriptor(), 0, size) == static_cast<int64_t>(size) && out.Commit();
    }
    close(in);
    return ok;
}

}  // namespace

CratewrightApi CratewrightApi::Default()
{
    CratewrightApi api;
    api.BuildDownloadPackage = [](const char* blf, const char* package) { return ::BuildDownloadPackage(blf, package); };
    api.GetBlfInfo = [](const char* blf, BlfInfo* info) { return ::GetBlfInfo(blf, info); };
    // Checks the package as a single output file against the files of the BLF.
    api.CheckOutput = [](const char* blf, const std::string& package) {
        return CheckBlfRunOutput(blf, package, OutputKind::File);
    };
    return api;
}

void CCratewright::PrintUsage()
{
    std::printf("Invalid parameters\n\n");
    std::printf("Cratewright to generate download zip package from blf file\n");
    std::printf("General usage: ./Cratewright -r BLF_filename -o DownloadPackage.zip\n");
}

bool CCratewright::ParseCommandLine(int argc, const char* const* argv)
{
    // Both -r and -o are needed with their values, which makes four arguments; -h comes on top of
    // them.
    if (argc - 1 < 4) {
        std::printf("\n  Error: Command line arguments invalid!");
        return false;
    }
    CratewrightSettings& s = m_settings;
    // The letters r and o take a value and h stands alone, so the default case is the -h flag.
    return console::ScanOptions(argc, argv, "ro", "h", [&s](char letter, const char* value) {
        switch (letter) {
        case 'r': s.BlfPath = value; break;
        case 'o': s.PackagePath = value; break;
        default: s.FuseKeyHash = true;
        }
        return true;
    });
}

// Fills the key record from the DS record, has the tagged word list built from it, then chooses
// which of those words are digested and over what length. The TIM version decides whether the tag
// is included, and the platform type decides whether the length is fixed.
bool CCratewright::FuseKeyHashInput(const BlfInfo& info, std::vector<uint8_t>& input, std::string& hashName)
{
    const DsRecord& ds = info.TimDescriptor->GetDsRecord();
    const char* name = DigestName(ds.HashAlgorithmID());
    if (name == nullptr)
        return false;
    hashName = name;

    // The DS record's key in the key record layout the key-hash input is
    // built from.
    std::array<uint32_t, keyhash::kKeyRecordWords> record{};
    record[keyhash::kHashAlgorithmWord] = ds.HashAlgorithmID();
    record[keyhash::kKeySizeWord] = ds.KeySize();
    record[keyhash::kEncryptAlgorithmWord] = ds.DSAlgorithmID();
    const bool ecdsa = IsEcdsaAlgorithm(ds.DSAlgorithmID());
    // The two key kinds share the record's area from kExponentWord on: it takes the ECDSA x words
    // or the RSA exponent. The second area takes y or the modulus, at its own offset for each
    // kind.
    if (ecdsa) {
        for (size_t i = 0; i < keyhash::kEcdsaAreaWords; ++i) {
            record[keyhash::kExponentWord + i] = ds.words[DsRecord::kEcdsaXWord + i];
            record[keyhash::kEcdsaYWord + i] = ds.words[DsRecord::kEcdsaYWord + i];
        }
    } else {
        for (size_t i = 0; i < keyhash::kRsaAreaWords; ++i) {
            record[keyhash::kExponentWord + i] = ds.words[DsRecord::kRsaExponentWord + i];
            record[keyhash::kModulusWord + i] = ds.words[DsRecord::kRsaModulusWord + i];
        }
    }
    // The first word of the result is the tag and the key words follow it. An empty result means
    // there is nothing to hash.
    const std::vector<uint32_t> tagged = keyhash::BuildKeyHashInput(record);
    if (tagged.empty())
        return false;
    // Half the number of key words after the tag. A list of 129 words gives n = 64: with the tag
    // the length is (128 + 1) * 4 = 516 bytes, without it 512.
    const size_t n = (tagged.size() - 1) / 2;

    std::vector<uint32_t> words(kInputWords, 0);
    const bool hasTag = info.TimDescriptor->GetTimHeader().Version > kTaggedTimVersion;
    // Newer TIMs keep the tag in front. Older ECDSA TIMs start one word later, so their key words
    // begin at word 0.
    if (hasTag)
        std::copy(tagged.begin(), tagged.end(), words.begin());
    else if (ecdsa)
        std::copy(tagged.begin() + 1, tagged.end(), words.begin());
    // Older RSA TIMs digest the zero-filled words: the boot ROM of those
    // platforms takes the hash over the empty input.
    const size_t length =
        info.PlatformType > kFixedLengthPlatform ? kFixedLengthBytes : (2 * n + (hasTag ? 1 : 0)) * 4;
    // Happens when the list holds no pair of key words, the tag is left out and the platform has
    // no fixed length.
    if (length == 0)
        return false;
    // The 260 words become 1040 bytes, which the resize cuts to the chosen length. Where the
    // length goes beyond the copied words, the rest is zero bytes from the initial fill.
    input = keyhash::ToLittleEndianBytes(words);
    input.resize(length);
    return true;
}

bool CCratewright::GenerateFuseKeyHash(const BlfInfo& info, const std::string& hashFile)
{
    std::vector<uint8_t> input;
    std::string hashName;
    if (!FuseKeyHashInput(info, input, hashName))
        return false;
    // Large enough for the longest digest, SHA-512.
    std::array<uint8_t, 64> digest{};
    if (!CImageBuilder::DigestBuffer(input.data(), static_cast<uint32_t>(input.size()), hashName, digest.data()))
        return false;
    // The id serves as the byte count. FuseKeyHashInput has already refused ids other than 20, 32
    // and 64, so the write stays inside the digest array.
    const size_t size = info.TimDescriptor->GetDsRecord().HashAlgorithmID();
    PrintLog("\n szHashFile is : %s\n", hashFile.c_str());
    CStagedFile out;
    if (!out.Open(hashFile) || !out.Write(digest.data(), size) || !out.Commit()) {
        PrintLog(" failed  ! could not open %s for writing\n", hashFile.c_str());
        return false;
    }
    return true;
}

// Leaves the library's package as it is and makes a second archive from its unpacked files plus
// the hash. On success finalPackage names that archive; after a failure the caller must not use
// it.
bool CCratewright::AddFuseKeyHash(const std::string& workFolder, const std::string& package,
                                  std::string& finalPackage)
{
    auto info = std::make_unique<BlfInfo>();
    std::fflush(stdout);
    if (!m_api.GetBlfInfo(m_settings.BlfPath.c_str(), info.get())) {
        PrintErrorLog("%s", kBuildFailed);
        return false;
    }
    const std::string hashFile = workFolder + "/" + kHashFileName;
    if (!GenerateFuseKeyHash(*info, hashFile)) {
        PrintErrorLog("GenerateKeyHash failed....\n");
        return false;
    }
    // The record is needed only for the hash, so it is released before the archive work.
    info.reset();

    const std::string unpacked = workFolder + "/package";
    const std::string copyTarget = unpacked + "/" + kHashFileName;
    PrintLog("\nDownloadpackageBin : %s ...\n", PackageName(m_settings.PackagePath).c_str());
    PrintLog("\nImageBin : %s ...\n\n\n", kHashFileName);
    PrintLog("\nzTmppackagehashfile: %s ...\n", copyTarget.c_str());
    // Must come before the rename below, which needs the unpacked folder to exist.
    if (!ExtractFile(package, unpacked))
        return false;
    std::error_code ec;
    // Both paths are in the work folder, so a plain rename is enough. It replaces a file of the
    // same name that came with the package.
    fs::rename(hashFile, copyTarget, ec);
    if (ec) {
        PrintErrorLog("Error: Fail to creat  file. %s\n", copyTarget.c_str());
        return false;
    }
    // Placed beside the unpacked folder and not in it, so the archive cannot take itself in.
    finalPackage = workFolder + "/package_with_hash.zip";
    if (!CompressFile(unpacked, finalPackage)) {
        PrintErrorLog("\nCompressFile failed for %s ...\n", m_settings.PackagePath.c_str());
        return false;
    }
    return true;
}

int CCratewright::Run(int argc, const char* const* argv)
{
    console::PrintBanner("\n Cratewright tool Version: %s\n", kVersion, " Cratewright tool Date: %s\n\n", kDate);
    if (argc - 1 < 4) {
        PrintUsage();
        return 1;
    }
    if (!ParseCommandLine(argc, argv)) {
        std::printf("ParseCommandLine failed\n");
        return 1;
    }
    std::string& packagePath = m_settings.PackagePath;
    // Done before the output check, so that the check and the final copy work on the same path.
    if (!SetAbsolutePath(packagePath, false)) {
        std::printf("SetAbsolutePath failed.%s\n", packagePath.c_str());
        return 1;
    }
    // The package may replace none of the files it is made from, and its
    // folder must be there: it is checked here, with the package's real
    // name, since the library makes it in the work folder first.
    if (!m_api.CheckOutput(m_settings.BlfPath.c_str(), packagePath)) {
        PrintErrorLog("%s", kBuildFailed);
        return 1;
    }
    // Declared before the package is built, so each return below removes the folder, including the
    // successful one after the copy.
    const WorkFolder work;
    if (work.Path().empty()) {
        PrintErrorLog("Create Folder Failed\n");
        return 1;
    }
    // The library makes the package inside the work folder; it reaches its
    // place only once complete.
    const std::string built = work.Path() + "/package.zip";
    std::fflush(stdout);
    if (!m_api.BuildDownloadPackage(m_settings.BlfPath.c_str(), built.c_str())) {
        PrintErrorLog("%s", kBuildFailed);
        return 1;
    }
    std::string finalPackage = built;
    // Without -h, finalPackage still names the library's own package, and that one is installed.
    if (m_settings.FuseKeyHash && !AddFuseKeyHash(work.Path(), built, finalPackage))
        return 1;
    // The first step that writes at the user's path; a failure before it leaves an older package
    // there untouched.
    if (!InstallPackage(finalPackage, packagePath)) {
        PrintErrorLog("\nCompressFile failed for %s ...\n", packagePath.c_str());
        return 1;
    }
    PrintLog("\n\n\nMake Download Package successfully....\n\n\n");
    return 0;
}
