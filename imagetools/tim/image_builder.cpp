/*
 * Builds a TIM: header, one record per image with its digest, then the reserved area.
 * ProcessImages chooses the TIM path and opens the output at the first image, which is the TIM's
 * own entry; ProcessReservedData then appends to it. The output is a file written in place, a
 * staged file, or a container entry, and WriteTim hides the difference. Image bytes arrive through
 * a common source interface in the same way. A staged TIM reaches its real name only through
 * CommitStagedTim; otherwise the destructor removes it.
 */
#include "imagetools/tim/image_builder.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <type_traits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "imagetools/base/bin_file_writer.h"
#include "imagetools/base/file_utils.h"
#include "imagetools/base/image_description.h"
#include "imagetools/base/log.h"
#include "imagetools/base/staged_file.h"
#include "imagetools/base/tim_definitions.h"
#include "imagetools/tim/tim_crypto.h"
#include "imagetools/tim/tim_descriptor.h"
#include "imagetools/tim/tim_format.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kCopyChunk = 0x800000;   // id-prefixed copies
constexpr size_t kHashChunk = 0x100000;   // image digests
constexpr uint64_t kMaxImageSize = 0xFFFFFFFFull;  // the TIM's size fields are 32-bit

std::string ToUpperCopy(const std::string& text)
{
    std::string out = text;
    // The lambda takes an unsigned char because toupper has undefined behaviour for a negative
    // char value.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

// "<dir>/radio.img" -> "<dir>/radio_h.bin"; only the file name's own
// extension is replaced, a dot in a folder name is left alone.
std::string PrefixedName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // In "dir.v1/radio" the last dot comes before the last slash, so the name has no extension and
    // becomes "dir.v1/radio_h.bin".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path + "_h.bin";
    return path.substr(0, dot) + "_h.bin";
}

std::string FileNamePart(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Stores the digest as little-endian words: bytes 01 02 03 04 become 0x04030201. A 20-byte digest
// fills words 0 to 4 and the rest stay zero; a digest longer than the array is cut.
void DigestToWords(const uint8_t* digest, unsigned length, uint32_t* words, size_t wordCount)
{
    std::fill(words, words + wordCount, 0u);
    for (unsigned i = 0; i + 4 <= length && i / 4 < wordCount; i += 4)
        words[i / 4] = TimFormat::GetLe32(digest + i);
}

}  // namespace

// ---- Image sources: a file, or an entry of the container -------------------

class CImageBuilder::CImageSource {
public:
    // Virtual because sources are destroyed through a pointer to this base.
    virtual ~CImageSource() = default;
    // Sequential reads from the start; returns the bytes read (0 at the end).
    virtual size_t Read(uint8_t* buffer, size_t length) = 0;
    virtual bool Rewind() = 0;
    // Tells an error from the end of the data, since both can show up as a short Read.
    virtual bool Failed() const = 0;
};

namespace {

class FileSource : public CImageBuilder::CImageSource {
public:
    explicit FileSource(UniqueFile file) : m_file(std::move(file)) {}
    size_t Read(uint8_t* buffer, size_t length) override { return std::fread(buffer, 1, length, m_file.get()); }
    // fseeko clears the end-of-file mark but not the error mark, so an earlier read error still
    // shows in Failed.
    bool Rewind() override { return fseeko(m_file.get(), 0, SEEK_SET) == 0; }
    bool Failed() const override { return std::ferror(m_file.get()) != 0; }
    int Descriptor() const { return fileno(m_file.get()); }

private:
    UniqueFile m_file;
};

// The source owns its stream: a copy would close it twice.
static_assert(!std::is_copy_constructible_v<FileSource> && !std::is_copy_assignable_v<FileSource>);

// Reads a container entry by name. It keeps only a reference, so the container must outlive the
// source.
class EntrySource : public CImageBuilder::CImageSource {
public:
    EntrySource(CBinFileWriter& container, std::string name, uint64_t size)
        : m_container(container), m_name(std::move(name)), m_size(size)
    {
    }
    size_t Read(uint8_t* buffer, size_t length) override
    {
        // The container does not stop at an entry's end: never ask past it.
        const size_t want = static_cast<size_t>(std::min<uint64_t>(length, m_size - m_read));
        if (want == 0)
            return 0;
        const uint32_t got = m_container.Read(buffer, 1, want, m_name);
        // The request was already cut to the entry's end, so fewer bytes than asked for mean an
        // error and not the end.
        if (got != want)
            m_failed = true;
        m_read += got;
        return got;
    }
    bool Rewind() override
    {
        // The count must return to zero together with the entry's position, or Read would stop too
        // early. An earlier failure stays recorded.
        m_read = 0;
        return m_container.Seek(m_name, 0, 0) == 0;
    }
    bool Failed() const override { return m_failed; }

private:
    CBinFileWriter& m_container;
    std::string m_name;
    // Size at the time of opening; Read stops there even if the entry grows afterwards.
    uint64_t m_size;
    uint64_t m_read = 0;
    bool m_failed = false;
};

// Starts a digest; an algorithm the crypto library does not know is named
// on the console.
bool StartDigest(TimCrypto::CDigestStream& stream, const std::string& hashName)
{
    if (stream.Init(hashName))
        return true;
    std::printf("Unknown message digest algorithm: %s\n", TimCrypto::LibraryDigestName(hashName).c_str());
    return false;
}

// A digest of `length` bytes: nothing to hash or no algorithm named starts
// none, without a message.
bool StartSizedDigest(TimCrypto::CDigestStream& stream, uint32_t length, const std::string& hashName)
{
    return length != 0 && !hashName.empty() && StartDigest(stream, hashName);
}

}  // namespace

// A null container selects the one from GetBinFileWriter.
CImageBuilder::CImageBuilder(bool skip, CBinFileWriter* container)
    : m_container(container ? *container : GetBinFileWriter()), m_skip(skip)
{
}

CImageBuilder::~CImageBuilder()
{
    // A build abandoned before CommitStagedTim leaves the previous TIM untouched and no temporary
    // file behind.
    DiscardStagedTim();
    // A plain memset on an object about to end may be optimised away; OPENSSL_cleanse is not.
    OPENSSL_cleanse(m_signature, sizeof m_signature);
}

// Opens a container entry or a regular file and returns null when that fails. For a prefixed copy
// the reported size leaves out the 4 id bytes: 1004 bytes give 1000, and fewer than 4 give 0.
std::unique_ptr<CImageBuilder::CImageSource> CImageBuilder::OpenSource(const std::string& path, bool prefixed,
                                                                       uint64_t& size)
{
    size = 0;
    if (IsTempFolderFile(path)) {
        if (!m_container.Exists(path))
            return nullptr;
        auto source = std::make_unique<EntrySource>(m_container, path, m_container.GetEntrySize(path));
        size = m_container.GetEntrySize(path);
        // Other reads or writes may have moved the entry's position, so reading has to start with
        // a seek.
        if (!source->Rewind())
            return nullptr;
        if (prefixed)
            size = size >= 4 ? size - 4 : 0;
        return source;
    }
    UniqueFile file(OpenRegularFile(path, "rb"));
    if (!file)
        return nullptr;
    auto source = std::make_unique<FileSource>(std::move(file));
    struct stat st {};
    // Asking the open descriptor and not the path gives the size of the very file that will be
    // read, even if the name is replaced meanwhile.
    if (fstat(source->Descriptor(), &st) != 0)
        return nullptr;
    size = static_cast<uint64_t>(st.st_size);
    if (prefixed)
        size = size >= 4 ? size - 4 : 0;
    return source;
}

bool CImageBuilder::IsTempFolderFile(const std::string& path) const
{
    // Only a path inside <work>/temp/ is a container entry; without a work
    // folder nothing is, so an asked-for output file is always written.
    if (m_workFolder.empty() || path.empty())
        return false;
    // Normalising is done on the text alone, without touching the disk, so "<work>/temp/../a.bin"
    // does not count as an entry. The closing slash keeps "<work>/temperature/a.bin" out as well.
    const std::string prefix = (fs::path(m_workFolder) / "temp").lexically_normal().generic_string() + "/";
    const std::string normal = fs::path(path).lexically_normal().generic_string();
    return normal.size() > prefix.size() && normal.compare(0, prefix.size(), prefix) == 0;
}

// The code is the name's place in the table counted from 1: "WM" is 1, "SPARSE" 6, "RAW_LZMA" 12,
// and an unlisted name gives 0. The match is case-sensitive. ProcessImages writes these codes into
// image records, so reordering the table would change their meaning.
int CImageBuilder::GetImageTypeCode(const std::string& fileType)
{
    static const char* const kTypes[] = {"WM",    "YAFFS",    "UBIFS",      "JFFS2",      "RND",
                                         "SPARSE", "LZMA",    "LZMA2",      "YAFFS_LZMA", "UBIFS_LZMA",
                                         "JFFS2_LZMA", "RAW_LZMA"};
    for (size_t i = 0; i < std::size(kTypes); ++i)
        if (fileType == kTypes[i])
            return static_cast<int>(i + 1);
    return 0;
}

uint32_t CImageBuilder::GetTimLengthToSign(const CTimDescriptor& descriptor)
{
    // A signature cannot cover its own bytes, so when Trusted is set the signature area is taken
    // off, by an amount that depends on the signature algorithm. The total must already include
    // that area, because the subtraction is unsigned.
    uint32_t length = descriptor.GetTimLength();
    if (descriptor.GetTimHeader().Trusted != 0)
        length -= TimFormat::IsEcdsaAlgorithm(descriptor.GetDsRecord().DSAlgorithmID())
                      ? TimFormat::kEcdsaSignatureAreaSize
                      : TimFormat::kRsaSignatureAreaSize;
    return length;
}

std::string CImageBuilder::HashIdToName(uint32_t id)
{
    return TimDefinitions::HashIdToName(id);
}

// ---- TIM output: a file, or the container entry named by the TIM path ------

bool CImageBuilder::OpenTimForAppend()
{
    // Only an entry that already exists can be appended to; it is not created here.
    if (TimInContainer())
        return m_container.Exists(m_timPath) && m_container.Seek(m_timPath, 0, 2) == 0;
    if (m_outputFile)
        return fseeko(m_outputFile.get(), 0, SEEK_END) == 0;
    // Append mode keeps what has been written and creates a missing file, and the plus lets
    // ReadTimFromStart use the same stream.
    m_outputFile.reset(std::fopen(TimFilePath().c_str(), "ab+"));
    return m_outputFile && fseeko(m_outputFile.get(), 0, SEEK_END) == 0;
}

bool CImageBuilder::WriteTim(const void* data, size_t length)
{
    if (m_outputFile) {
        // Reads may have moved the stream: writes always go to the end.
        if (fseeko(m_outputFile.get(), 0, SEEK_END) != 0)
            return false;
        // Zero bytes succeed without calling fwrite, since the pointer of an empty buffer may be
        // null.
        return length == 0 || std::fwrite(data, 1, length, m_outputFile.get()) == length;
    }
    // No seek happens for an entry, so the caller has to place it first, as OpenTimForAppend does.
    if (TimInContainer())
        return m_container.Write(data, 1, length, m_timPath);
    // Reached when no stream is open and the TIM is not a container entry: the output must be
    // opened before the first write.
    return false;
}

bool CImageBuilder::CloseOutput()
{
    if (!m_outputFile)
        return true;
    // Ownership is given up first, so the smart pointer does not close the stream a second time.
    FILE* f = m_outputFile.release();
    const bool flushed = std::fflush(f) == 0;
    // Buffered bytes may fail only now, so both results count. The close stands first in the
    // expression and therefore runs even after a failed flush.
    return std::fclose(f) == 0 && flushed;
}

bool CImageBuilder::TimSize(uint64_t& size)
{
    size = 0;
    if (TimInContainer()) {
        if (!m_container.Exists(m_timPath))
            return false;
        size = m_container.GetEntrySize(m_timPath);
        return true;
    }
    if (m_outputFile) {
        // fstat sees only what has left the stream's buffer, so without the flush the size would
        // come out too small.
        if (std::fflush(m_outputFile.get()) != 0)
            return false;
        struct stat st {};
        if (fstat(fileno(m_outputFile.get()), &st) != 0)
            return false;
        size = static_cast<uint64_t>(st.st_size);
        return true;
    }
    struct stat st {};
    if (stat(TimFilePath().c_str(), &st) != 0)
        return false;
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

// Reads the first length bytes of the TIM. A shorter TIM gives false, with got telling how many
// bytes did arrive.
bool CImageBuilder::ReadTimFromStart(uint8_t* buffer, uint32_t length, uint32_t& got)
{
    got = 0;
    if (TimInContainer()) {
        if (m_container.Seek(m_timPath, 0, 0) != 0)
            return false;
        got = length == 0 ? 0 : m_container.Read(buffer, 1, length, m_timPath);
        return got == length;
    }
    if (!m_outputFile && !OpenTimForAppend())
        return false;
    // Besides going to the start, this is the repositioning C requires between writing and reading
    // on one stream. WriteTim seeks back to the end by itself.
    if (fseeko(m_outputFile.get(), 0, SEEK_SET) != 0)
        return false;
    got = static_cast<uint32_t>(std::fread(buffer, 1, length, m_outputFile.get()));
    return got == length;
}

// ---- Staged TIM file ----------------------------------------------------------

bool CImageBuilder::OpenStagedTim()
{
    // A staged file from an earlier run would otherwise lose its recorded name and stay on disk.
    DiscardStagedTim();
    struct stat st {};
    if (stat(m_timPath.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            // Set by hand because stat succeeded, and ProcessImages may print errno as the reason.
            errno = EISDIR;
            return false;
        }
        // A TIM the user may not write stays refused, as writing it in place
        // would be: a rename would replace it regardless of its mode.
        if (faccessat(AT_FDCWD, m_timPath.c_str(), W_OK, AT_EACCESS) != 0)
            return false;
    }
    // mkstemp creates the name exclusively, so no other file is ever
    // truncated or followed through a link.
    std::string staged = m_timPath + ".XXXXXX";
    // The name lies in the TIM's own folder, so the later rename stays within one file system and
    // replaces the target in a single step. mkstemp writes the chosen name back into the string.
    const int fd = mkstemp(staged.data());
    if (fd < 0)
        return false;
    FILE* f = fdopen(fd, "wb+");
    if (!f) {
        // close and unlink may change errno, so the reason fdopen failed is kept across them.
        const int err = errno;
        close(fd);
        unlink(staged.c_str());
        errno = err;
        return false;
    }
    m_outputFile.reset(f);
    // A non-empty path marks a staged file as pending; CommitStagedTim and DiscardStagedTim act
    // only on that mark.
    m_stagedPath = std::move(staged);
    return true;
}

bool CImageBuilder::CommitStagedTim()
{
    if (m_stagedPath.empty())
        return true;  // a container TIM, or none was opened
    // Closing comes before the rename, so a late write error is known while the old TIM is still
    // in place.
    bool ok = CloseOutput();
    // The new TIM keeps the mode of the one it replaces; a first one gets
    // the mode the other writers give their files (mkstemp's is owner-only).
    mode_t mode = 0644;
    struct stat st {};
    if (stat(m_timPath.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        mode = st.st_mode & 0777;
    // The mode is set before the rename, so the TIM never appears under its real name with the
    // owner-only mode. Each step runs only if the one before it succeeded.
    ok = ok && chmod(m_stagedPath.c_str(), mode) == 0 &&
         std::rename(m_stagedPath.c_str(), m_timPath.c_str()) == 0;
    if (!ok) {
        PrintErrorLog("Error: %s write error\n", m_timPath.c_str());
        unlink(m_stagedPath.c_str());
    }
    // Cleared after failure as well, so the destructor does not try to remove the file again.
    m_stagedPath.clear();
    return ok;
}

void CImageBuilder::DiscardStagedTim()
{
    if (m_stagedPath.empty())
        return;
    // The result is of no interest here, as the file is deleted next.
    CloseOutput();
    unlink(m_stagedPath.c_str());
    m_stagedPath.clear();
}

// ---- Header and image records ----------------------------------------------

bool CImageBuilder::TimIsOneOfItsImages(const ImageList& images, bool prefixFbfImages) const
{
    if (TimInContainer())
        return false;
    // The files themselves are compared, not their names: a path through a
    // missing folder or a link may name an image under another text.
    struct stat tim {};
    // A TIM that does not exist yet cannot be one of the input files.
    if (::stat(m_timPath.c_str(), &tim) != 0)
        return false;
    // Starts at 1 because entry 0 is the TIM itself and would match.
    for (size_t index = 1; index < images.size(); ++index) {
        const CImageDescription& image = *images[index];
        // This must choose between original and copy just as ProcessImages does, or a different
        // file would be compared from the one read.
        const bool fromPrefixed = image.GetImageFileType() == "FBF" && !prefixFbfImages;
        const std::string path = fromPrefixed ? PrefixedName(image.GetImageFilePath()) : image.GetImageFilePath();
        struct stat input {};
        if (!IsTempFolderFile(path) && ::stat(path.c_str(), &input) == 0 && input.st_dev == tim.st_dev &&
            input.st_ino == tim.st_ino) {
            PrintErrorLog("Error: the TIM file %s is the image file %s of the TIM; it is not written\n",
                          m_timPath.c_str(), path.c_str());
            return true;
        }
    }
    return false;
}

// Writes header and records in list order, so the record order in the TIM is the order of the
// list. With sign set, sizeToSign and timLengthToSign are results; without it, timLengthToSign is
// an input and sizeToSign is left alone. A false return can come after part of the output has been
// written.
bool CImageBuilder::ProcessImages(uint32_t& sizeToSign, uint32_t& timLengthToSign, CTimDescriptor& descriptor,
                                  bool prefixFbfImages, bool sign, bool prefixAllImages,
                                  const std::string* outputPath)
{
    const TimHeaderRecord header = descriptor.GetTimHeader();
    ImageList& images = descriptor.GetImageList();
    // The header carries this count to the TIM's reader, so a mismatch is refused before any
    // output is opened.
    if (header.NumImages != images.size())
        return false;
    const uint32_t recordSize = TimFormat::ImageRecordSize(header.Version);
    if (recordSize == 0)
        return false;
    const uint32_t hashWords = TimFormat::HashWords(recordSize);

    for (size_t index = 0; index < images.size(); ++index) {
        CImageDescription& image = *images[index];
        ImageInfoRecord record;
        record.ImageID = ParseNumber(image.GetImageIdTag());
        record.NextImageID = ParseNumber(image.GetNextImageIdTag());
        record.FlashEntryAddr = ParseNumber(image.GetTimFlashEntryAddress());
        record.LoadAddr = ParseNumber(image.GetLoadAddress());
        record.ImageSizeToHash = image.GetImageSizeToHash();
        record.HashAlgorithmID = TimFormat::HashNameToId(ToUpperCopy(image.GetHashAlgorithmId()));
        record.PartitionNumber = image.GetPartitionNumber();
        // The type code goes above the low four bits: partition 2 with type "UBIFS", code 3,
        // becomes 0x32.
        if (m_platformType == 15)
            record.PartitionNumber |= static_cast<uint32_t>(GetImageTypeCode(image.GetImageFileType())) << 4;

        if (index == 0) {
            // The TIM's own entry heads the list; the TIM is opened here.
            if (image.GetImageId().find("TIM") == std::string::npos) {
                PrintErrorLog("Error: the first image of the TIM must be its own entry, not %s\n",
                              image.GetImageId().c_str());
                return false;
            }
            // The TIM is not written yet, so its size comes from the descriptor and not from a
            // file.
            image.SetImageSize(descriptor.GetTimLength());
            if (header.Version >= 0x30400)
                std::printf("Tim file name is %s\n", image.GetImageFilePath().c_str());

            // Closes the output of an earlier run before the path changes.
            m_outputFile.reset();
            m_timPath = outputPath ? *outputPath : image.GetImageFilePath();
            // Has to precede the opening below, which would empty the image file before it could
            // be read.
            if (TimIsOneOfItsImages(images, prefixFbfImages))
                return false;
            bool opened = false;
            if (TimInContainer()) {
                opened = m_container.Write(nullptr, 1, 0, m_timPath) && m_container.Open("rb+") &&
                         m_container.Seek(m_timPath, 0, 0) == 0;
                if (opened && prefixAllImages)
                    opened = m_container.FillEntry(m_timPath, 0x8000);
            } else if (m_stageTim) {
                opened = OpenStagedTim();
            } else {
                // Written in place: the old content is gone from here on, also if a later step
                // fails.
                m_outputFile.reset(std::fopen(m_timPath.c_str(), "wb"));
                opened = m_outputFile != nullptr;
            }
            if (!opened) {
                // Saved at once, since the logging calls may change errno.
                const int err = errno;
                // The version selects the message: 0x30102 takes the first, 0x30200 to 0x303FF the
                // second, and 0x30400 upwards the third.
                if (header.Version <= 0x301FF)
                    PrintLog("Save %s Blf file Failed,error:  %s with errno: %d\n", m_timPath.c_str(),
                             std::strerror(err), err);
                else if (header.Version <= 0x303FF)
                    PrintErrorLog("open tim file is  failed\n");
                else
                    PrintErrorLog("Open Tim file failed\n");
                return false;
            }
            // Stricter than the test above, which accepts "TIM" anywhere in the id: here it must
            // be exactly "TIMH", unless the file type is "DTIM".
            if (image.GetImageId() != "TIMH" && image.GetImageFileType() != "DTIM")
                return false;

            if (sign) {
                timLengthToSign = GetTimLengthToSign(descriptor);
                // The requested size is capped at the signable length, and 0xFFFFFFFF asks for all
                // of it. With 0x1000 signable bytes, a request for 0x2000 becomes 0x1000 while
                // 0x800 stays.
                if (timLengthToSign < record.ImageSizeToHash || record.ImageSizeToHash == 0xFFFFFFFF)
                    record.ImageSizeToHash = timLengthToSign;
                sizeToSign = record.ImageSizeToHash;
            } else if (!prefixAllImages) {
                // Unsigned, the hash covers the length the caller passed in. From version 0x30400
                // on that holds only when a hash algorithm is named; otherwise the description's
                // own value stays.
                if (header.Version < 0x30400 || !image.GetHashAlgorithmId().empty())
                    record.ImageSizeToHash = timLengthToSign;
            }
            // A non-zero erase size takes the place of the real size in the record, here and for
            // the later images.
            record.ImageSize = image.GetImageEraseSize() != 0 ? image.GetImageEraseSize() : image.GetImageSize();
            // The self-hash goes in later, over the finished file.
            std::fill(std::begin(record.Hash), std::end(record.Hash), 0u);
            const std::vector<uint8_t> headerBytes = TimFormat::SerializeHeader(header);
            const std::vector<uint8_t> recordBytes = TimFormat::SerializeImageRecord(record, recordSize);
            if (!WriteTim(headerBytes.data(), headerBytes.size()) ||
                !WriteTim(recordBytes.data(), recordBytes.size())) {
                PrintErrorLog("Error: %s write error\n", m_timPath.c_str());
                return false;
            }
            continue;
        }

        // Any later image, also one whose id contains "TIM", is an ordinary
        // image: reopening the TIM here would cut off what is written.
        const bool fromPrefixed = image.GetImageFileType() == "FBF" && !prefixFbfImages;
        // An FBF image is read from its "_h.bin" copy, unless this run makes that copy itself and
        // so needs the original.
        const std::string sourcePath = fromPrefixed ? PrefixedName(image.GetImageFilePath())
                                                    : image.GetImageFilePath();
        uint64_t sourceSize = 0;
        std::unique_ptr<CImageSource> source = OpenSource(sourcePath, fromPrefixed, sourceSize);
        if (source) {
            // Compared in 64 bits, before the cast below would drop the upper half.
            if (sourceSize > kMaxImageSize) {
                PrintErrorLog("Error: image file %s is 4 GiB or larger; a TIM cannot describe it\n",
                              sourcePath.c_str());
                return false;
            }
            image.SetImageSize(static_cast<uint32_t>(sourceSize));
        } else if (image.GetTimIncluded() > 0) {
            // With TimIncluded set a missing file is accepted and the erase size stands in for its
            // size. The source stays null, so CalcHash fails if this image is also to be hashed.
            image.SetImageSize(image.GetImageEraseSize());
        } else {
            PrintErrorLog("Error: Cannot open image file name %s\n", sourcePath.c_str());
            return false;
        }

        // With prefixFbfImages set only FBF images get a copy, whatever prefixAllImages says;
        // without it prefixAllImages decides for each image after the first.
        if ((prefixFbfImages && image.GetImageFileType() == "FBF") || (!prefixFbfImages && prefixAllImages)) {
            if (!PrependID(image.GetImageFilePath(), image)) {
                PrintErrorLog("PrependID failed\n");
                return false;
            }
        }

        // 0xFFFFFFFF means the whole image. Description and record both need the real number,
        // because CalcHash reads it from the description.
        if (image.GetImageSizeToHash() == 0xFFFFFFFF) {
            image.SetImageSizeToHash(image.GetImageSize());
            record.ImageSizeToHash = image.GetImageSize();
        }
        record.ImageSize = image.GetImageEraseSize() != 0 ? image.GetImageEraseSize() : image.GetImageSize();

        // When signing, only images with TimIncluded above zero are hashed here. Otherwise an
        // image needs a named algorithm and a size to hash other than zero.
        const bool hash = sign ? image.GetTimIncluded() > 0
                               : !image.GetHashAlgorithmId().empty() && image.GetImageSizeToHash() != 0;
        if (hash) {
            if (source && !source->Rewind())
                return false;
            if (!CalcHash(source.get(), image))
                return false;
        }
        // For an image not hashed in this pass, this is the digest its description already held.
        const CImageDescription::ImageHash& digest = image.GetImageHash();
        // Only as many words are taken as a record of this version holds.
        std::copy(digest.begin(), digest.begin() + hashWords, record.Hash);
        source.reset();
        const std::vector<uint8_t> recordBytes = TimFormat::SerializeImageRecord(record, recordSize);
        if (!WriteTim(recordBytes.data(), recordBytes.size())) {
            PrintErrorLog("Error: %s write error\n", m_timPath.c_str());
            return false;
        }
    }
    if (images.empty())
        return false;  // no TIM entry, nothing was opened
    // Brings out a write error still hidden in the buffer while it can be reported.
    if (m_outputFile && std::fflush(m_outputFile.get()) != 0) {
        PrintErrorLog("Error: %s write error\n", m_timPath.c_str());
        return false;
    }
    return true;
}

// Hashes the source from its current position, so the caller rewinds it first. The result goes
// into the description, from where ProcessImages copies it to the record.
bool CImageBuilder::CalcHash(CImageSource* source, CImageDescription& image)
{
    if (!source)
        return false;
    const uint32_t sizeToHash = image.GetImageSizeToHash();
    // Nothing to hash counts as success and leaves the stored digest as it was.
    if (sizeToHash == 0)
        return true;
    const std::string& hashName = image.GetHashAlgorithmId();
    TimCrypto::CDigestStream digest;
    if (!StartDigest(digest, hashName))
        return false;
    // Streamed: memory stays bounded whatever the image size. Bytes past the
    // image's end count as 0xFF.
    std::vector<uint8_t> buffer(std::min<size_t>(kHashChunk, sizeToHash));
    uint64_t remaining = sizeToHash;
    while (remaining > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(remaining, buffer.size()));
        const size_t got = source->Read(buffer.data(), want);
        if (got > 0 && !digest.Update(buffer.data(), got))
            return false;
        remaining -= got;
        // A short read ends the loop; Failed below then separates an error from the end of the
        // image.
        if (got < want)
            break;
    }
    if (source->Failed())
        return false;
    // For 1000 bytes to hash and an image of 900, the loop leaves 100 remaining, and these are
    // hashed as 0xFF.
    if (!digest.UpdateFill(remaining))
        return false;
    uint8_t out[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (!digest.Final(out, &length))
        return false;
    CImageDescription::ImageHash& words = image.GetImageHash();
    DigestToWords(out, length, words.data(), words.size());
    return true;
}

// ---- Reserved area -----------------------------------------------------------

bool CImageBuilder::ProcessReservedData(CTimDescriptor& descriptor)
{
    // Working on copies keeps changes made by BuildReservedPackages out of the descriptor's own
    // list.
    ReservedPackageList packages;
    for (const auto& package : descriptor.GetReservedDataList())
        packages.push_back(std::make_unique<CReservedPackageData>(*package));
    descriptor.GetExtendedReservedData().BuildReservedPackages(packages, m_blockAddressFlag);
    // Without packages no area is written at all, not even its header or terminator.
    if (packages.empty())
        return true;

    std::vector<uint8_t> area;
    TimFormat::AppendLe32(area, TimFormat::kReservedHeaderId);
    // The count includes the terminator package appended at the end.
    TimFormat::AppendLe32(area, static_cast<uint32_t>(packages.size() + 1));
    // Counts 32-bit words for the size check at the end, beginning with the id and count just
    // added.
    uint64_t words = 2;
    for (const auto& package : packages) {
        const uint32_t id = ParseNumber(package->GetPackageId());
        const bool patch = id == TimFormat::kPatchPackageId;
        const uint32_t extra = patch ? descriptor.GetExtraReservedCount() : 0;
        TimFormat::AppendLe32(area, id);
        // The patch package announces its extra bytes too, since they follow directly after its
        // values.
        TimFormat::AppendLe32(area, package->GetSize() + extra);
        words += 2;
        for (const std::string& value : package->GetDataList()) {
            // A patch value that is not a "0x" number (a file name) is stored
            // as all ones.
            const uint32_t word = patch && value.find("0x") == std::string::npos ? 0xFFFFFFFF
                                                                                  : ParseNumber(value);
            TimFormat::AppendLe32(area, word);
            ++words;
        }
        if (patch && extra > 0) {
            const uint8_t* bytes = descriptor.GetExtraReservedBytes();
            area.insert(area.end(), bytes, bytes + extra);
            // The extra count is in bytes, while this total is in words.
            words += extra / 4;
        }
    }
    TimFormat::AppendLe32(area, TimFormat::kTermPackageId);
    TimFormat::AppendLe32(area, TimFormat::kTermPackageSize);
    words += 2;

    // A container TIM has no stream, so it takes this way and has its entry placed at the end
    // before the write.
    if (!m_outputFile && !OpenTimForAppend())
        return false;
    if (!WriteTim(area.data(), area.size())) {
        PrintErrorLog("Error: %s write error\n", m_timPath.c_str());
        return false;
    }
    // One package with three values gives 2 + 2 + 3 + 2 = 9 words, so the header must say 36
    // bytes. The area is already written when this check fails.
    return 4 * words == descriptor.GetTimHeader().SizeOfReserved;
}

// ---- Id-prefixed copies ------------------------------------------------------

bool CImageBuilder::PrependID(const std::string& sourcePath, const CImageDescription& image)
{
    // A disabled image needs no copy and counts as success.
    if (!image.GetImageEnable())
        return true;
    // Only the file name of the image is used: "img/radio.img" goes to "<work>/temp/radio_h.bin".
    // The id "DKBI" has a fixed name instead.
    const std::string destination =
        m_workFolder + "/temp/" +
        (image.GetImageId() == "DKBI" ? std::string("Dkb.bin") : PrefixedName(FileNamePart(image.GetImageFilePath())));

    uint64_t size = 0;
    std::unique_ptr<CImageSource> source = OpenSource(sourcePath, false, size);
    if (!source) {
        PrintErrorLog("Could not open %s , it maybe not exist\n", sourcePath.c_str());
        return false;
    }
    // The 4 id bytes count towards the limit, because the copy as a whole must fit a 32-bit size.
    if (size + 4 > kMaxImageSize) {
        PrintErrorLog("Error: image file %s is 4 GiB or larger; a TIM cannot describe it\n", sourcePath.c_str());
        return false;
    }
    if (!m_container.Open("rb+")) {
        PrintErrorLog("Error: %s write error\n", destination.c_str());
        return false;
    }
    // A copy made again (the same image in a second TIM) overwrites itself.
    // A shorter file would leave the older copy's tail at the entry's end,
    // which is then taken as part of the image: refused.
    if (m_container.Exists(destination)) {
        if (size + 4 < m_container.GetEntrySize(destination)) {
            PrintErrorLog("Error: %s already holds a copy of %u bytes; %s has only %llu\n", destination.c_str(),
                          m_container.GetEntrySize(destination) - 4, sourcePath.c_str(),
                          static_cast<unsigned long long>(size));
            return false;
        }
        // Back to the start, so the id and data replace the older copy and are not added behind
        // it.
        if (m_container.Seek(destination, 0, 0) != 0) {
            PrintErrorLog("Error: %s write error\n", destination.c_str());
            return false;
        }
    }
    uint8_t id[4];
    TimFormat::PutLe32(id, ParseNumberCStr(image.GetImageIdTag().c_str()));
    if (!m_container.Write(id, 1, 4, destination)) {
        PrintErrorLog("Error: %s write error\n", destination.c_str());
        return false;
    }
    // At most 8 MiB at a time, and one byte for an empty image so that the reads still have a
    // buffer.
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(kCopyChunk, std::max<uint64_t>(size, 1))));
    for (;;) {
        const size_t got = source->Read(buffer.data(), buffer.size());
        if (got == 0)
            break;
        if (!m_container.Write(buffer.data(), 1, got, destination)) {
            PrintErrorLog("Error: %s write error\n", destination.c_str());
            return false;
        }
    }
    // Read returns 0 both at the end and on an error, so a copy counts as complete only after this
    // check.
    if (source->Failed()) {
        PrintErrorLog("Error: %s write error\n", destination.c_str());
        return false;
    }
    return true;
}

bool CImageBuilder::PrependIdToFile(const std::string& sourcePath, const std::string& destinationPath,
                                    const std::string& idTag)
{
    UniqueFile source(OpenRegularFile(sourcePath, "rb"));
    if (!source) {
        PrintErrorLog("Could not open %s , it maybe not exist\n", sourcePath.c_str());
        return false;
    }
    // Written beside the destination and renamed into place, so a failure
    // never leaves a cut copy under the real name.
    CStagedFile destination;
    // Only the owner can read the file while it is being written; the final mode is set just
    // before the commit.
    if (!destination.Open(destinationPath, 0600)) {
        PrintErrorLog("Could not open %s , it maybe not exist\n", destinationPath.c_str());
        return false;
    }
    uint8_t id[4];
    TimFormat::PutLe32(id, ParseNumber(TagToHex(idTag)));
    bool ok = destination.Write(id, 4);
    std::vector<uint8_t> buffer(kCopyChunk);
    while (ok) {
        const size_t got = std::fread(buffer.data(), 1, buffer.size(), source.get());
        if (got == 0)
            break;
        ok = destination.Write(buffer.data(), got);
    }
    // A read error also ends the loop with zero bytes and must not let a cut copy be committed.
    ok = ok && !std::ferror(source.get());
    destination.SetFinalMode(0644);
    // After a failure Commit is not even called, so the destination keeps its earlier content.
    if (!ok || !destination.Commit()) {
        destination.Discard();
        PrintErrorLog("Error: %s write error\n", destinationPath.c_str());
        return false;
    }
    return true;
}

// ---- Digests -----------------------------------------------------------------

bool CImageBuilder::DigestBuffer(const uint8_t* data, uint32_t length, const std::string& hashName,
                                 uint8_t* digest)
{
    TimCrypto::CDigestStream stream;
    // False for a zero length or an empty hash name, before the output is touched. The caller's
    // digest buffer must hold the algorithm's full result, at most EVP_MAX_MD_SIZE bytes.
    if (!StartSizedDigest(stream, length, hashName))
        return false;
    unsigned out = 0;
    return stream.Update(data, length) && stream.Final(digest, &out);
}

// Hashes up to length bytes from the start of a file in 8192-byte chunks. A length of 10000 takes
// one full chunk and then 1808 bytes, which end the loop as the partial chunk.
bool CImageBuilder::DigestFile(const std::string& path, uint32_t length, const std::string& hashName,
                               uint8_t* digest)
{
    TimCrypto::CDigestStream stream;
    if (!StartSizedDigest(stream, length, hashName))
        return false;
    UniqueFile file(OpenRegularFile(path, "rb"));
    if (!file)
        return false;
    uint8_t chunk[8192];
    uint64_t remaining = length;
    while (remaining > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(remaining, sizeof chunk));
        // Refilled before each read, so the padding behind a short read is 0xFF and not data from
        // the previous chunk.
        std::memset(chunk, 0xFF, sizeof chunk);
        const size_t got = std::fread(chunk, 1, want, file.get());
        // With 10 bytes read, 12 are hashed, the last two as 0xFF. Rounding up stays inside the
        // chunk, since at most 8191 bytes reach this point. Unlike in CalcHash, a file that ends
        // before length is not filled up to it.
        if (got < sizeof chunk) {
            // The last partial chunk, padded up to whole words.
            if (!stream.Update(chunk, (got + 3) & ~size_t{3}))
                return false;
            break;
        }
        if (!stream.Update(chunk, got))
            return false;
        remaining -= got;
    }
    // A failed read looks like a last partial chunk above, so the error is caught here before a
    // digest is handed out.
    if (std::ferror(file.get()))
        return false;
    unsigned out = 0;
    return stream.Final(digest, &out);
}

// The digest buffer must hold 16 bytes. Unlike DigestBuffer, this also hashes a zero length.
void CImageBuilder::Md5Buffer(const uint8_t* data, uint32_t length, uint8_t* digest)
{
    unsigned out = 0;
    EVP_Digest(data, length, digest, &out, EVP_md5(), nullptr);
}

bool CImageBuilder::LoadTimBinFileToTimBuffer(std::vector<uint8_t>& buffer, uint32_t& size, bool fillWithFF)
{
    buffer.clear();
    size = 0;
    // Works only with an open output stream; a TIM held in the container gives false.
    if (!m_outputFile)
        return false;
    uint64_t length = 0;
    // The margin of 4 keeps the length plus the spare bytes below within 32 bits. TimSize also
    // flushes the stream, so the length includes everything written so far.
    if (!TimSize(length) || length > kMaxImageSize - 4)
        return false;
    // A length of 1000 gets a buffer of 1004 bytes, while 1001 stays 1001.
    const size_t room = static_cast<size_t>(length) + (length % 4 == 0 ? 4 : 0);
    try {
        // The file's bytes overwrite this value, so it remains visible only in the spare bytes at
        // the end.
        buffer.assign(room, fillWithFF ? 0xFF : 0x00);
    } catch (const std::bad_alloc&) {
        const std::string line(60, '/');
        PrintErrorLog("%s\n", line.c_str());
        PrintErrorLog("  Error: Memory allocation for TimBuffer failed in LoadTimBinFileToTimBuffer()!\n");
        PrintErrorLog("%s\n", line.c_str());
        return false;
    }
    if (fseeko(m_outputFile.get(), 0, SEEK_SET) != 0 ||
        std::fread(buffer.data(), 1, static_cast<size_t>(length), m_outputFile.get()) != length)
        return false;
    // Set last, so size stays 0 on every failure; it counts the file's bytes without the spare
    // ones.
    size = static_cast<uint32_t>(length);
    return true;
}
