/*
 * Builds FBF, TIM, hash and web-upgrade files out of a BLF by driving the one process-wide
 * CImagePreparer. An entry resolves its path arguments, has the engine process the BLF, then asks
 * it for the lists, container or headers that an image builder or a staged file writes out. Inside
 * the guarded lambdas a failure is either a plain false after a message, or a throw that the guard
 * turns into the entry's answer. Download mode, key file and instance record all live in the
 * shared engine, so the order of the calls matters and entries cannot overlap.
 */
#include "imagetools/toolapi/tim_fbf_entries.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "imagetools/base/bin_file_writer.h"
#include "imagetools/base/entry_guard.h"
#include "imagetools/base/file_utils.h"
#include "imagetools/base/log.h"
#include "imagetools/base/path_utils.h"
#include "imagetools/base/staged_file.h"
#include "imagetools/base/unique_file.h"
#include "imagetools/base/zmrbhd_exception.h"
#include "imagetools/imgprep/image_preparer.h"
#include "imagetools/tim/image_builder.h"
#include "imagetools/toolapi/archive_utils.h"
#include "imagetools/toolapi/tool_entries.h"

namespace {

constexpr const char* kProcessBlfFailed = "ProcessBLF failed.";
constexpr const char* kDtimMapFailed = "Process DTIM Map info failed.";
constexpr const char* kHashArgumentsMissing =
    "pszTimHashFile and pszTimNoDSFile and  pszBlfFile must be set , Any NULL parameter of this three is invlid "
    "input!!!";
constexpr const char* kBuildHashFailed = "BuildTimNoDsAndTimHash Failed";
// Bytes the signature takes up at the end of a signed TIM. A shorter signature is padded with
// zeros to this size and a longer one is refused.
constexpr size_t kSignatureSize = 256;

// Logs the text and then throws the same text. Being noreturn, it can end a failing branch without
// a return after it.
[[noreturn]] void PrintAndThrow(const char* text)
{
    PrintLog("%s\n", text);
    ThrowZmrbhd("%s", text);
}

// A path argument that may be null: empty when it is, else made absolute.
bool OptionalPath(const char* given, std::string& path)
{
    // Null skips EntryPath, so the path stays empty instead of being made absolute. Callers test
    // for an empty path to learn that the argument was left out.
    if (given == nullptr) {
        path.clear();
        return true;
    }
    return EntryPath(given, path);
}

// The given path when it names an existing file, else empty.
std::string ExistingFile(const std::string& path)
{
    // NTimBuilder uses this so that a key path naming no file falls back to the keys in the BLF.
    // The hash entries do not: they hand a given key path to the engine as it is, and fail if the
    // engine cannot process it.
    return !path.empty() && IsFileExist(path) ? path : std::string();
}

// Starts an entry that makes files without downloading them.
CImagePreparer& ResetEngine(bool downloadMode)
{
    CImagePreparer& engine = GetImagePreparer();
    // Reset goes before the mode, so that the mode belongs to the run that starts here and not to
    // the state being dropped.
    engine.Reset();
    engine.SetDownloadMode(downloadMode);
    return engine;
}

// The main TIM's key data from the public-key file when one is given, else
// from the BLF; the result counts.
bool ProcessBlfWithTimKey(CImagePreparer& engine, const std::string& blf, const std::string& keyFile)
{
    // The two flags of ProcessBLF ask for the TIM key section and the DTIM key section, in that
    // order.
    if (keyFile.empty())
        return engine.ProcessBLF(blf, true, false);
    // With a key file both flags are off, so the BLF's own key sections are not parsed and the
    // file is the only source. A BLF that fails stops the chain before the key file is read.
    return engine.ProcessBLF(blf, false, false) && engine.ProcessTimDSPublicKey(keyFile);
}

// The DTIM counterpart of ProcessBlfWithTimKey: the third flag replaces the second, and a key file
// goes to the DTIM key reader.
bool ProcessBlfWithDtimKey(CImagePreparer& engine, const std::string& blf, const std::string& keyFile)
{
    if (keyFile.empty())
        return engine.ProcessBLF(blf, false, true);
    return engine.ProcessBLF(blf, false, false) && engine.ProcessDTimKeyDataFile(keyFile);
}

// Common last step of the three hash entries. The builder works on the engine's own container, so
// the files `tim` lists must be in there or on disk by now. The platform type is read from the
// engine, which is why the BLF has to be processed first.
void BuildTimNoDsAndHash(CImagePreparer& engine, CTimDescriptor& tim, const std::string& hashFile)
{
    CImageBuilder builder(false, &engine.Container());
    if (!builder.BuildTimNoDsAndTimHash(tim, engine.m_PlatformType, false, false, hashFile))
        ThrowZmrbhd("%s", kBuildHashFailed);
}

// The key file of one NTimBuilder run serves that run only: the reader is
// process-wide, and a later entry must read the keys of its own BLF.
struct KeyFileScope {
    // Runs on early returns and throws alike, so no exit of the run has to clear the key file
    // itself.
    ~KeyFileScope() { GetImagePreparer().m_BlfParser.ClearSignatureKeyFile(); }
};

// Releases the record and makes sure the engine no longer points at it.
struct OwnInstanceParam {
    void operator()(InstanceParam* param) const
    {
        // The engine lets go of the record before it is freed; the other order would leave it
        // pointing at freed memory for a moment.
        GetImagePreparer().SetInstanceParam(nullptr);
        DeleteInstanceParam(param);
    }
};

// Emptying a folder that holds the made files would take them with it.
bool CheckFbfOutputFolder(const CImagePreparer& engine, const std::string& output)
{
    // With the temp folder at /a/b/tmp, an output of /a/b/tmp, /a/b or /a is refused, while /a/c
    // passes. An empty output is refused with the same message.
    if (!output.empty() && !PathHolds(output, engine.m_TempFolder))
        return true;
    PrintErrorLog("The FBF output folder \"%s\" may not be the temp folder or a folder that holds it\n",
                  output.c_str());
    return false;
}

// What a DoPlateforge run leaves in its folder: the container of the FBF
// files and TIM headers.
constexpr const char* kFbfFolderFiles[] = {"BinFile.bin"};

// The folder is replaced as a whole: only an earlier run's folder (or an
// empty one) may be. A file, a link, or a folder that holds anything else
// is the user's and is refused before the preparation starts.
bool CheckFbfFolderReplaceable(const std::string& folder)
{
    // lstat looks at the path itself, not at what a link leads to, so a link to a folder fails the
    // folder test below.
    struct stat st {};
    // Only a path that does not exist may pass here. Any other error, such as a parent folder that
    // may not be searched, counts as a refusal.
    if (::lstat(folder.c_str(), &st) != 0)
        return errno == ENOENT;  // made by the move
    if (!S_ISDIR(st.st_mode)) {
        PrintErrorLog("Refusing to replace %s: it is not a folder\n", folder.c_str());
        return false;
    }
    // Given an error code, the iterator's constructor does not throw: a folder that cannot be
    // opened looks like an empty range, and the test after the loop tells it from a folder that
    // really is empty.
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = item.path().filename().string();
        // is_regular_file follows links, so a link named BinFile.bin that leads to a file would
        // pass it; is_symlink rules that out. A folder with BinFile.bin alone is replaceable, one
        // that also holds notes.txt or a subfolder is not.
        const bool made = item.is_regular_file(error) && !item.is_symlink(error) &&
                          std::find(std::begin(kFbfFolderFiles), std::end(kFbfFolderFiles), name) !=
                              std::end(kFbfFolderFiles);
        if (!made) {
            PrintErrorLog("Refusing to replace the folder %s: it holds %s, which no FBF folder of a run holds\n",
                          folder.c_str(), name.c_str());
            return false;
        }
    }
    if (error) {
        PrintErrorLog("Refusing to replace the folder %s: it cannot be read\n", folder.c_str());
        return false;
    }
    return true;
}

// Puts the prepared temp folder in the place of `output`. The old folder is gone before the move
// starts, so every check that can refuse the target has to come earlier. DoPlateforge calls this
// after Reset, so it relies on Reset keeping the temp folder's name and files.
bool PlaceFbfFolder(CImagePreparer& engine, const std::string& output)
{
    // A folder left at the target would take the temp folder in rather than
    // be replaced by it.
    if (!DeleteTempFolder(output)) {
        PrintErrorLog("Delete folder %s failed\n", output.c_str());
        return false;
    }
    return MoveFolder(engine.m_TempFolder, output);
}

// Collects the paths of the TIM files from the main image list, the DTIM images and the vendor
// TIMs, then copies them to `folder`. An image counts when its id contains "TIM" anywhere: "TIMH"
// is copied, "OBMI" and "TZII" are not. Vendor TIMs are taken without a look at their ids.
void CopyTimFiles(CImagePreparer& engine, const std::string& folder)
{
    std::vector<std::string> files;
    for (const ImageList* list : {&engine.m_TimDescriptor.GetImageList(), &engine.m_DtimImages})
        for (const auto& image : *list)
            if (image->GetImageId().find("TIM") != std::string::npos)
                files.push_back(image->GetImageFilePath());
    for (const auto& vendorTim : engine.m_VendorTimFiles)
        files.push_back(vendorTim.second);
    for (const std::string& file : files)
        CopyFileToFolder(file, folder);
}

// The FBF files are made as entries of BinFile.bin; the TIM writer reads
// the ones outside the temp folder from disk, so those are written out.
void WriteOutFbfFiles(CImagePreparer& engine, const std::string& folder)
{
    // Without a folder the files stay container entries and nothing has to go to disk.
    if (folder.empty())
        return;
    CBinFileWriter& container = engine.Container();
    // A file is written out when its path starts with the folder and a slash: for /out/fbf that
    // takes in /out/fbf/a.bin but not /out/fbf2/a.bin. Files the container does not hold are
    // passed over, while a failing extraction throws.
    auto writeOut = [&](const FbfImageSet& set) {
        for (const FbfFilePair& file : set.Files)
            if (file.Path.rfind(folder + "/", 0) == 0 && container.Exists(file.Path) &&
                !container.ExtractEntry(file.Path))
                ThrowZmrbhd("Write %s out of BinFile.bin failed", file.Path.c_str());
    };
    // These three members are lists of sets. The static set is a single pointer that may be null,
    // hence its own test below.
    for (const auto* sets : {&engine.m_VendorDdrImageSets, &engine.m_EmmcSizeImageSets, &engine.m_OtherImageSets})
        for (const auto& set : *sets)
            writeOut(*set);
    if (engine.m_StaticImageSet)
        writeOut(*engine.m_StaticImageSet);
}

// The bytes of a signature file: at most 256.
std::vector<uint8_t> ReadSignature(const std::string& path)
{
    UniqueFile file(OpenRegularFile(path));
    if (!file) {
        PrintLog("Open file %s failed. strerror: %s\n", path.c_str(), std::strerror(errno));
        ThrowZmrbhd("Open file %s failed. strerror: %s", path.c_str(), std::strerror(errno));
    }
    // Room for one byte more than is allowed makes an oversized file show itself without reading
    // all of it: 256 bytes give a count of 256 and pass, 300 bytes give 257 and are refused.
    std::vector<uint8_t> bytes(kSignatureSize + 1);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file.get()));
    // A short count can mean the end of the file or a read error, and only ferror tells them
    // apart.
    if (std::ferror(file.get()))
        ThrowZmrbhd("Read file %s failed", path.c_str());
    if (bytes.size() > kSignatureSize)
        ThrowZmrbhd("%s", "Your signature file size is invalid!!!");
    return bytes;
}

UniqueFile OpenForReading(const std::string& path)
{
    UniqueFile file(OpenRegularFile(path));
    if (!file) {
        // errno is saved at once, because the logging call may change it before the exception text
        // is made.
        const int error = errno;
        PrintLog("Open file %s failed. strerror: %s\n", path.c_str(), std::strerror(error));
        ThrowZmrbhd("Open file %s failed. strerror: %s", path.c_str(), std::strerror(error));
    }
    return file;
}

// Appends the rest of `from` to the staged file in blocks of up to 65536 bytes: 150000 bytes go
// over as 65536, 65536 and 18928. It does not commit, so a throw here leaves the target file as it
// was.
void CopyStream(std::FILE* from, const std::string& fromPath, CStagedFile& to, const std::string& toPath)
{
    std::vector<uint8_t> buffer(1 << 16);
    size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), from)) > 0)
        if (!to.Write(buffer.data(), n))
            ThrowZmrbhd("Write file %s failed", toPath.c_str());
    if (std::ferror(from))
        ThrowZmrbhd("Read file %s failed", fromPath.c_str());
}

// Joins the TIM without signature and the signature into `output`. The file
// appears only complete: a failure leaves no part of it and an older file as
// it was, so a TIM without its signature is never taken for a signed one.
void WriteSignedTim(const std::string& output, const std::string& timNoDs, const std::string& signature,
                    bool reverse)
{
    CStagedFile out;
    if (!out.Open(output))
        ThrowZmrbhd("Open file %s failed.", output.c_str());
    {
        // Both inputs must open before anything is written.
        UniqueFile signatureFile = OpenForReading(signature);
        UniqueFile timFile = OpenForReading(timNoDs);
        CopyStream(timFile.get(), timNoDs, out, output);
    }
    // The signature is read only after the TIM has been staged. If it is too long this throws,
    // still ahead of the commit, so the target is not touched.
    std::vector<uint8_t> bytes = ReadSignature(signature);
    // The reversal must come before the padding, so that the zeros stay at the end. The bytes 01
    // 02 03 become 03 02 01 followed by 253 zeros; the other order would put the zeros in front of
    // the signature.
    if (reverse)
        std::reverse(bytes.begin(), bytes.end());
    bytes.resize(kSignatureSize, 0);
    // The result is the TIM plus 256 bytes, so a TIM of 4096 bytes gives a file of 4352. Commit is
    // reached only when the last write went through.
    if (!out.Write(bytes.data(), bytes.size()) || !out.Commit())
        ThrowZmrbhd("Write file %s failed", output.c_str());
}

}  // namespace

// Prepares the files as a download would, with a record of its own in place of a caller's, but
// ends by moving the temp folder to the output. Both folder checks come before the Reset, so a
// refused output costs no preparation and leaves the engine's state alone.
bool DoPlateforge(const char* blfPath, const char* outputFolder)
{
    return RunEntryGuarded(EntryGuardForm::Full, kUnknownExceptionText, [&] {
        std::string blf, output;
        CImagePreparer& engine = GetImagePreparer();
        if (!EntryPath(blfPath, blf) || !EntryPath(outputFolder, output) || !CheckFbfOutputFolder(engine, output) ||
            !CheckFbfFolderReplaceable(output))
            return false;
        // The deleter detaches and frees the record on each early return and on a throw.
        std::unique_ptr<InstanceParam, OwnInstanceParam> param(AllocInstanceParam());
        engine.Reset();
        engine.SetInstanceParam(param.get());
        engine.SetDownloadMode(true);
        if (!engine.PreTempForDownload(blf)) {
            PrintErrorLog("Failed to prepare fbf files\n");
            return false;
        }
        PrintLog("Complete to prepare fbf files for download\n");
        // The folder is replaced: it may not hold the board just prepared.
        engine.CheckOutputFolderSparesRun(output);
        // Reset runs while the record still exists, since the engine still points at it. Only then
        // is the record freed, and the folder is moved last.
        engine.Reset();
        param.reset();
        return PlaceFbfFolder(engine, output);
    });
}

// Processes the BLF, generates the TIM, then handles the DTIMs and the copies. The answer of
// GenerateTim is kept rather than returned at once: the later steps and the Reset run after a
// false too, and it decides the returned flag and the closing message.
bool NTimBuilder(const char* blfPath, const char* outputFolder, int appendObm, bool enableAllImages,
                 const char* keyFile)
{
    return RunEntryGuarded(EntryGuardForm::Full, kErrorCatchText, [&] {
        CImagePreparer& engine = ResetEngine(true);
        const KeyFileScope keyFileScope;
        engine.SetUseAbsBlf(false);
        std::string blf, key;
        if (!EntryPath(blfPath, blf) || !OptionalPath(keyFile, key))
            return false;
        // The DTIM files of the image maps are found beside the BLF.
        engine.m_UserBlfPath = blf;
        key = ExistingFile(key);
        if (!key.empty())
            engine.SetSignatureKeyFile(key);
        if (!engine.ProcessBLF(blf, true, true)) {
            engine.Reset();
            return false;
        }
        // Works on the image list of the processed BLF, so it has to stand between ProcessBLF and
        // GenerateTim.
        if (enableAllImages)
            engine.m_TimDescriptor.EnableAllImages();
        if (!key.empty()) {
            engine.SetSignatureKeyFile(key);
            engine.ClearSkipTimBuilder();
        }
        bool result = engine.GenerateTim();
        // Any value but 0 asks for the append. It is skipped when GenerateTim failed, as there is
        // then no finished TIM to append to.
        if (result && appendObm)
            engine.AppendAllOBMToNtim(engine.m_TimDescriptor.GetImageList());
        // Type 6 skips this step and type 7 is the first to take it. A failure throws, so no TIM
        // files are copied in that case.
        if (engine.m_PlatformType > 6 && !engine.HandleDTIMFiles(enableAllImages))
            ThrowZmrbhd("%s", "HandleDTIMFiles failed\n");
        if (outputFolder != nullptr && *outputFolder != '\0') {
            std::string folder;
            if (EntryPath(outputFolder, folder))
                CopyTimFiles(engine, folder);
        }
        // Must come after CopyTimFiles, which reads its paths from the engine's lists.
        engine.Reset();
        if (result)
            PrintLog("\nTimBuilder  Successfully.....\n");
        return result;
    });
}

// Takes the DTIM key from the key file, or from the BLF when none is given, and lets the engine
// write its two components. A missing required argument throws, while a path that is too long
// returns false because EntryPath has already printed the message.
bool CreateDtimPublicKeyCompFile(const char* blfPath, const char* keyFile, const char* modulusFile,
                                 const char* exponentFile)
{
    return RunEntryGuarded(EntryGuardForm::Full, kErrorCatchText, [&] {
        CImagePreparer& engine = ResetEngine(false);
        std::string blf, key, modulus, exponent;
        // Null has to be caught here, since EntryPath would turn it into an empty string and
        // succeed.
        if (blfPath == nullptr)
            ThrowZmrbhd("%s", "pszBlfFile must be set.\n");
        if (!EntryPath(blfPath, blf) || !OptionalPath(keyFile, key))
            return false;
        if (modulusFile == nullptr)
            ThrowZmrbhd("%s", "RsaSysModulusFile must be set.please set a filename for it");
        if (!EntryPath(modulusFile, modulus))
            return false;
        if (exponentFile == nullptr)
            ThrowZmrbhd("%s", "RsaSysModulusFile is not set.please set a filename for it");
        if (!EntryPath(exponentFile, exponent))
            return false;
        if (!ProcessBlfWithDtimKey(engine, blf, key))
            ThrowZmrbhd("%s", kProcessBlfFailed);
        if (!engine.GenerateDtimPublicKeyCompFile(modulus, exponent)) {
            PrintLog("GenerateDtimPublicKeyCompFile failed.\n");
            return false;
        }
        return true;
    });
}

// Finds the target file by kind and joins the two inputs into it. The BLF is processed for header
// kinds too, although their target comes straight from the caller.
bool CreateSignedTimFile(const char* blfPath, const char* timNoDsFile, const char* signatureFile, uint32_t timKind,
                         int reverse, const char* timHeaderFile)
{
    return RunEntryGuarded(EntryGuardForm::Full, kErrorCatchText, [&] {
        CImagePreparer& engine = ResetEngine(false);
        if (blfPath == nullptr || timNoDsFile == nullptr || signatureFile == nullptr)
            ThrowZmrbhd("%s", "pszBlfFile and pszTimNoDSFile and pszSignedFile parameter must be set !!!, your "
                              "input is NULL");
        // These two kinds name their target through `timHeaderFile`: kind 101 without it throws.
        // For any other kind, such as 1, that argument is ignored and the engine supplies the
        // path.
        const bool headerKind = timKind == 100 || timKind == 101;
        if (headerKind && timHeaderFile == nullptr)
            ThrowZmrbhd("%s", "pszTIMHeaderFile parameter must be set when generate DKBTim or FBFTim file!!!, "
                              "your input is NULL");
        std::string blf, timNoDs, signature;
        if (!EntryPath(blfPath, blf) || !EntryPath(timNoDsFile, timNoDs) || !EntryPath(signatureFile, signature))
            return false;
        // Neither key section is asked for: the signature already exists, so no key is needed
        // here.
        if (!engine.ProcessBLF(blf, false, false))
            ThrowZmrbhd("%s", kProcessBlfFailed);
        // Prepares the DTIM map that GetTimFilePathByType searches below, so it cannot move behind
        // that call.
        if (!engine.PreProcessDTIMFiles())
            PrintAndThrow(kDtimMapFailed);
        std::string output;
        if (headerKind) {
            // The header file is taken as given.
            output = timHeaderFile;
            // The header path does not go through EntryPath, so its length limit is applied here.
            // A relative path therefore stays relative to the working directory.
            if (output.size() > kMaxEntryPathLength) {
                PrintErrorLog("Path is longer than %zu characters: %.64s...\n", kMaxEntryPathLength,
                              output.c_str());
                return false;
            }
        } else if (!engine.GetTimFilePathByType(static_cast<int32_t>(timKind), output)) {
            PrintAndThrow("DTIM don't exist in DTIM MapInfo.");
        }
        WriteSignedTim(output, timNoDs, signature, reverse != 0);
        return true;
    });
}

// Builds the unsigned TIM of one type and its hash. The type decides which key the BLF or
// `keyFile` must supply, and whether the two signature files are used.
bool CreateTimHashWithDtimKeys(const char* blfPath, const char* keyFile, const char* dtimModulusDsFile,
                               const char* dtimExponentDsFile, uint32_t timIncludedType, const char* timHashFile,
                               uint8_t keyFlag)
{
    return RunEntryGuarded(EntryGuardForm::Full, kErrorCatchText, [&] {
        CImagePreparer& engine = ResetEngine(false);
        const bool mainTim = timIncludedType == 1 || timIncludedType == 5;
        std::string modulusDs, exponentDs;
        // For types 1 and 5 both signature files may be null and are not looked at. For another
        // type, such as 2, both are required.
        if (!mainTim) {
            if (dtimModulusDsFile == nullptr || dtimExponentDsFile == nullptr)
                ThrowZmrbhd("%s", "pszDtimPublicKeyRsaSysModulusDSFile and pszDtimPublicKeyRsaExponentDSFile must "
                                  "be set , NULL parameter is invlid input!!!");
            if (!EntryPath(dtimModulusDsFile, modulusDs) || !EntryPath(dtimExponentDsFile, exponentDs))
                return false;
        }
        if (timHashFile == nullptr || blfPath == nullptr)
            ThrowZmrbhd("%s", kHashArgumentsMissing);
        std::string blf, hash, key;
        if (!EntryPath(timHashFile, hash) || !EntryPath(blfPath, blf) || !OptionalPath(keyFile, key))
            return false;
        const bool processed =
            mainTim ? ProcessBlfWithTimKey(engine, blf, key) : ProcessBlfWithDtimKey(engine, blf, key);
        if (!processed)
            ThrowZmrbhd("%s", kProcessBlfFailed);
        if (!engine.PreProcessDTIMFiles())
            PrintAndThrow(kDtimMapFailed);
        // A descriptor local to this call is filled, and the engine's own one is not passed to the
        // builder.
        CTimDescriptor tim;
        if (!engine.PrepareTimImgList(static_cast<int32_t>(timIncludedType), tim))
            ThrowZmrbhd("%s", "PrepareTimImgList Failed");
        // The keys must be in the descriptor before the TIM is built, because the hash is taken
        // over the built TIM.
        if (!mainTim)
            engine.AddEnckKey(tim, modulusDs, exponentDs, keyFlag != 0);
        BuildTimNoDsAndHash(engine, tim, hash);
        return true;
    });
}

// The steps depend on each other: the FBF files are made first, written to disk where a folder is
// given, then listed in a TIM, which is built and hashed last.
bool CreateFbfTimHash(const char* blfPath, const char* publicKeyFile, const char* timHashFile,
                      const char* fbfFolder)
{
    return RunEntryGuarded(EntryGuardForm::Full, kErrorCatchText, [&] {
        CImagePreparer& engine = ResetEngine(false);
        if (timHashFile == nullptr || blfPath == nullptr)
            ThrowZmrbhd("%s", kHashArgumentsMissing);
        std::string blf, hash, key, folder;
        if (!EntryPath(timHashFile, hash) || !EntryPath(blfPath, blf) || !OptionalPath(publicKeyFile, key) ||
            !OptionalPath(fbfFolder, folder))
            return false;
        if (!ProcessBlfWithTimKey(engine, blf, key))
            ThrowZmrbhd("%s", kProcessBlfFailed);
        if (!engine.FindIMAPPackage())
            PrintAndThrow(kDtimMapFailed);
        // The FBF files of an earlier call, or a container moved away with
        // its temp folder, must not stand in the way of this call's.
        engine.StartContainer();
        if (!engine.CreateFBFBin(folder))
            ThrowZmrbhd("%s", "Prepare FBF File Failed");
        // Has to stand after CreateFBFBin, which makes the entries, and before the TIM is built,
        // which reads the files in `folder` from disk.
        WriteOutFbfFiles(engine, folder);
        CTimDescriptor tim;
        if (!engine.PrepareFBFTimImgList(tim, folder))
            ThrowZmrbhd("%s", "PrepareFBFTimImgList Failed");
        BuildTimNoDsAndHash(engine, tim, hash);
        return true;
    });
}

bool CreateTimHash(const char* blfPath, const char* publicKeyFile, const char* timHashFile)
{
    return RunEntryGuarded(EntryGuardForm::Full, kErrorCatchText, [&] {
        CImagePreparer& engine = ResetEngine(false);
        if (timHashFile == nullptr || blfPath == nullptr)
            ThrowZmrbhd("%s", kHashArgumentsMissing);
        std::string blf, hash, key;
        if (!EntryPath(timHashFile, hash) || !EntryPath(blfPath, blf) || !OptionalPath(publicKeyFile, key))
            return false;
        // The same choice as in ProcessBlfWithTimKey, spelled out so that a BLF that fails ahead
        // of a given key file has a message of its own.
        if (key.empty()) {
            if (!engine.ProcessBLF(blf, true, false))
                ThrowZmrbhd("%s", kProcessBlfFailed);
        } else {
            if (!engine.ProcessBLF(blf, false, false))
                ThrowZmrbhd("%s", "ProcessBLF failed,don't parse TIMDSInfo and DTIMKeyInfo.");
            if (!engine.ProcessTimDSPublicKey(key))
                ThrowZmrbhd("%s", kProcessBlfFailed);
        }
        CTimDescriptor tim;
        if (!engine.PrepareDkbTimImgList(tim))
            ThrowZmrbhd("%s", "PrepareTimImgList Failed");
        BuildTimNoDsAndHash(engine, tim, hash);
        return true;
    });
}

namespace {

// Runs one web-upgrade pipeline on the resolved arguments; the engine is
// reset afterwards on every road, also after a caught failure.
template <typename Pipeline>
bool RunWebUpgrade(const char* blfPath, const char* firstFolder, const char* secondFolder, Pipeline&& pipeline)
{
    // The guard ends before the Reset below, so an exception it catches cannot jump over that
    // call. The two folders may be null and then reach the pipeline as empty strings.
    const bool result = RunEntryGuarded(EntryGuardForm::Full, kErrorCatchText, [&] {
        std::string blf, first, second;
        if (!EntryPath(blfPath, blf) || !OptionalPath(firstFolder, first) || !OptionalPath(secondFolder, second))
            return false;
        if (!pipeline(GetImagePreparer(), blf, first, second)) {
            PrintLog("DoPlateforgefileforWebUpgrade failed.\n");
            return false;
        }
        return true;
    });
    GetImagePreparer().Reset();
    return result;
}

}  // namespace

bool MakeWebUpgradeFbf(const char* blfPath, const char* splitSize, const char* firstFolder,
                       const char* secondFolder, uint32_t fragmentSize, int unused, uint8_t patchFlag)
{
    // A std::string may not be made from a null pointer, so a missing size becomes an empty
    // string. The lambda holds it by reference, which is fine because the pipeline runs before
    // this function returns.
    const std::string split = splitSize ? splitSize : "";
    return RunWebUpgrade(blfPath, firstFolder, secondFolder,
                         [&](CImagePreparer& engine, const std::string& blf, const std::string& first,
                             const std::string& second) {
                             return engine.DoPlateforgefileforWebUpgrade(blf, split, first, second,
                                                                         static_cast<int>(fragmentSize), unused,
                                                                         patchFlag != 0);
                         });
}

// Leaves the fragment size and the flags out of the pipeline call, so the engine's own choice for
// them applies.
bool MakeWebUpgradeFbfEx(const char* blfPath, const char* splitSize, const char* firstFolder,
                         const char* secondFolder)
{
    const std::string split = splitSize ? splitSize : "";
    return RunWebUpgrade(blfPath, firstFolder, secondFolder,
                         [&](CImagePreparer& engine, const std::string& blf, const std::string& first,
                             const std::string& second) {
                             return engine.DoPlateforgefileforWebUpgrade(blf, split, first, second);
                         });
}
