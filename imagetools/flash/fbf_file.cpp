/*
 * Lays out FBF flash files, writes them to disk or into BinFile.bin, and splits them back into
 * their images. A layout attaches the sources to the devices, places the images from sector 1 on
 * and builds the header sector in memory; it must succeed before anything can be written. Both
 * writing paths put out the header, then the image data, then the header again, because the data
 * pass enters checksums into it. Once the sources are taken there is no second layout, and the
 * image data can be written once. Splitting uses none of this state: it checks every entry of a
 * file before it copies the first image.
 */
#include "imagetools/flash/fbf_file.h"

#include "imagetools/base/bin_file_writer.h"
#include "imagetools/base/log.h"
#include "imagetools/base/staged_file.h"
#include "imagetools/base/zmrbhd_exception.h"
#include "imagetools/base/unique_file.h"
#include "imagetools/flash/flash_device.h"
#include "imagetools/flash/flash_image.h"
#include "imagetools/flash/flasher_binary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <utility>

namespace {

// Upper bound of the copy buffer, 8 MiB, so the memory used does not grow with the image.
constexpr size_t kCopyChunk = 0x800000;
// Longest output path, in characters, that splitting accepts.
constexpr size_t kMaxOutputName = 1023;

// The offset counts from the start of the file, and a short read is a failure like a failed seek.
bool ReadAt(FILE* file, uint64_t offset, uint8_t* data, size_t size)
{
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0 && std::fread(data, 1, size, file) == size;
}

// Every image of a file has sectors of its own, and Bytes_To_Program counts
// every image that is copied: ranges that overlap, or add up to more, come
// from a file that would make its parts many times its own size.
bool CopiesFitTheFile(const std::string& path, std::vector<std::pair<uint64_t, uint64_t>> ranges,
                      uint32_t bytesToProgram)
{
    // Once sorted by start, comparing each range with the one before it is enough to find any
    // overlap. A range at 0x1000 of 0x800 bytes ends at 0x1800: a next start of 0x1400 is refused,
    // 0x1800 is accepted. The list is taken by value, so the caller's order is kept.
    std::sort(ranges.begin(), ranges.end());
    uint64_t total = 0;
    for (size_t i = 0; i < ranges.size(); ++i) {
        total += ranges[i].second;
        if (i > 0 && ranges[i].first < ranges[i - 1].first + ranges[i - 1].second) {
            PrintErrorLog("Error: FBF file %s: the data of two images overlap at byte 0x%llx\n", path.c_str(),
                          static_cast<unsigned long long>(ranges[i].first));
            return false;
        }
    }
    // Holding fewer bytes than the header states is accepted; only more is refused.
    if (total > bytesToProgram) {
        PrintErrorLog("Error: FBF file %s: its images hold %llu bytes, more than its Bytes_To_Program 0x%08x\n",
                      path.c_str(), static_cast<unsigned long long>(total), bytesToProgram);
        return false;
    }
    return true;
}

// The header fields have 32 bits, so the sums are made in 64 and narrowed here: 0xFFFFFFFF still
// passes, 0x100000000 throws.
uint32_t CheckedTotal(uint64_t total, const char* field)
{
    if (total > 0xFFFFFFFFull)
        ThrowZmrbhd("FBF %s of %llu bytes does not fit 32 bits", field, static_cast<unsigned long long>(total));
    return static_cast<uint32_t>(total);
}

}  // namespace

CFBF_File::CFBF_File(const std::string& blfPath, int32_t buildMode, int32_t callerValue, bool compatibility)
    : m_blfPath(blfPath),
      m_buildMode(buildMode),
      m_callerValue(callerValue),
      m_compatibility(compatibility),
      m_paddingChunk(compatibility ? 1024 : 4096)
{
}

CFBF_File::~CFBF_File() = default;

uint32_t CFBF_File::createVirtualFBF(FlasherBinaryList* sources, uint32_t mainCommands)
{
    return LayOut(sources, mainCommands, false);
}

// A null list lays out nothing here and returns 0, while createVirtualFBF treats null like an
// empty list and goes on.
uint32_t CFBF_File::createOrmondxVirtualFBF(FlasherBinaryList* sources, uint32_t mainCommands)
{
    if (!sources) {
        m_header = MasterBlockHeader{};
        m_laidOut = false;
        return 0;
    }
    return LayOut(sources, mainCommands, true);
}

// Works in a fixed order: take the sources, place the images, add up the totals, check that the
// headers fit, then fill the header block. It returns 0 when nothing could be laid out and throws
// on sizes or counts that the format cannot hold.
uint32_t CFBF_File::LayOut(FlasherBinaryList* sources, uint32_t mainCommands, bool ormondx)
{
    // The entries of the first layout point at the sources the devices took
    // then; attaching others would leave them pointing at nothing.
    if (m_sourcesTaken)
        ThrowZmrbhd("FBF file of %s is laid out already", m_blfPath.c_str());
    // Reset only after the refusal above, so a refused second call leaves the first layout intact.
    m_header = MasterBlockHeader{};
    m_laidOut = false;
    if (!m_built || m_devices.empty())
        return 0;
    if (m_sectorSize == 0)
        ThrowZmrbhd("%s", "FBF sector size is 0");
    const uint32_t masterSize = ormondx ? fbf::kOrmondxMasterHeaderSize : fbf::kMasterHeaderSize;
    const uint32_t slots = ormondx ? fbf::kOrmondxDeviceSlots : fbf::kDeviceSlots;

    FlasherBinaryList none;
    FlasherBinaryList& list = sources ? *sources : none;
    // Read before the devices are handed the list, because the return value depends on how it
    // looked at the start.
    const bool emptyList = list.empty();
    bool noDataCommand = false;
    for (auto& source : list) {
        // Null entries are passed over. The others learn the sector size before any placement, and
        // one no-data command among them is enough to mark the result.
        if (!source)
            continue;
        source->SetSectorSize(m_sectorSize);
        noDataCommand = noDataCommand || (source->GetCommands() & fbf::kCommandNoData) != 0;
    }

    // Sector 0 is the header block, so image data start at sector 1, and the same counter is
    // handed to each device in turn.
    uint32_t sector = 1;
    // Set before the first device takes anything, so a layout that fails halfway cannot be tried
    // again on half-attached sources.
    m_sourcesTaken = true;
    for (size_t i = 0; i < m_devices.size(); ++i) {
        CFlashDevice& device = *m_devices[i];
        device.AttachSources(list);
        if (i < fbf::kDeviceSlots)
            m_header.Spare_Area_Size[i] = static_cast<uint16_t>(device.GetSpareAreaSize());
        const int placed = ormondx ? PlaceOrmondxImages(device, sector) : PlaceImages(device, sector);
        if (placed == 0) {
            // With m_built cleared, later layouts return 0 and both writing paths refuse this
            // object.
            m_built = false;
            return 0;
        }
    }

    uint64_t program = 0;
    uint64_t verify = 0;
    uint64_t erase = 0;
    for (const auto& device : m_devices) {
        program += device->GetBytesToProgram();
        verify += device->GetBytesToVerify();
        erase += device->GetBytesToErase();
    }
    m_header.Bytes_To_Program = CheckedTotal(program, "Bytes_To_Program");
    m_header.Bytes_To_Verify = CheckedTotal(verify, "Bytes_To_Verify");
    m_header.Number_of_Bytes_To_Erase = CheckedTotal(erase, "Number_of_Bytes_To_Erase");
    m_header.signed_ = true;
    m_header.Format_Version = ormondx ? fbf::kOrmondxFormatVersion : fbf::kFormatVersion;
    m_header.Size_of_Block = m_sectorSize;
    m_header.Main_Commands = mainCommands;
    m_header.DLerVersion = 1;

    // Everything must fit the one header sector; a layout that does not is
    // refused before a byte of it is written.
    uint64_t needed = masterSize;
    uint32_t written = 0;
    for (const auto& device : m_devices) {
        // Devices without images get no header in the Ormondx form. The filling loop below applies
        // the same test; if the two differed, the size checked here would not be the size written.
        if (ormondx && device->GetImageCount() == 0)
            continue;
        needed += device->HeaderBlockSize();
        ++written;
    }
    // Must be checked before the loop below, which enters one DeviceHeaderOffset per device
    // written.
    if (written > slots)
        ThrowZmrbhd("An FBF file holds at most %u devices, %u were laid out", slots, written);
    if (needed > m_sectorSize)
        ThrowZmrbhd("FBF header of %llu bytes does not fit its %u-byte header block (too many image entries)",
                    static_cast<unsigned long long>(needed), static_cast<unsigned>(m_sectorSize));

    // Exactly one sector, zeroed, so bytes that no header or entry covers are 0 in the file.
    m_headerBlock.assign(m_sectorSize, 0);
    uint32_t position = masterSize;
    uint32_t slot = 0;
    for (const auto& device : m_devices) {
        if (!device || (ormondx && device->GetImageCount() == 0))
            continue;
        // Offsets count from the start of the file: the first device header lies directly behind
        // the master header, and each next one behind the previous device's entries.
        m_header.DeviceHeaderOffset[slot++] = position;
        device->SetHeaderOffset(position);
        const uint32_t headerSize = device->CopyDeviceHeader(m_headerBlock.data() + position);
        device->CopyImageEntries(m_headerBlock.data() + position + headerSize);
        position += static_cast<uint32_t>(device->HeaderBlockSize());
        ++m_copiedHeaders;
    }
    // The master header is stored last, since its device count and offsets are known only after
    // the loop.
    m_header.nOfDevices = slot;
    m_header.Store(m_headerBlock.data(), ormondx);
    m_laidOut = true;

    // The low bit of the result is a flag, not part of the size: 0x2000 bytes come back as 0x2001
    // when a source has the no-data command or, outside the Ormondx form, when the list was empty.
    // The header field keeps the plain total.
    uint32_t result = m_header.Bytes_To_Program;
    if (noDataCommand || (!ormondx && emptyList))
        result |= 1;
    return result;
}

// Index 0 copies the header block into the buffer and returns 1. Any other index runs the data
// pass over all devices at once, with the buffer as work space, and returns 0.
int CFBF_File::GetNextBlock(uint32_t index, std::vector<uint8_t>& buffer, FILE* /*file*/)
{
    if (index == 0) {
        if (buffer.size() < m_headerBlock.size())
            buffer.resize(m_headerBlock.size());
        std::copy(m_headerBlock.begin(), m_headerBlock.end(), buffer.begin());
        return 1;
    }
    // Set before the first byte is written, so a pass that breaks off also counts as used.
    m_dataWritten = true;
    // Starts at 1 as the layout did; the sectors written have to match those in the image entries.
    uint32_t sector = 1;
    for (auto& device : m_devices) {
        for (auto& source : device->Sources())
            source->SetContainer(m_container);
        device->WriteImageData(sector, buffer, m_headerBlock, m_entryName, static_cast<uint32_t>(m_slot), m_shareData,
                               m_sharedKey);
    }
    return 0;
}

// Returns false when the file cannot be opened or written, but throws when there is no layout or
// the data have been written before. The bytes go to a staged file, so the target name gets its
// new content only with Commit.
bool CFBF_File::WriteFbfFile(const std::string& path)
{
    if (!m_built || !m_laidOut || m_headerBlock.size() != m_sectorSize || m_sectorSize == 0)
        ThrowZmrbhd("FBF file %s was not laid out", path.c_str());
    // The sources close their image files once written: a second pass would
    // leave a header without its data.
    if (m_dataWritten)
        ThrowZmrbhd("FBF file %s: the image data were written already", path.c_str());
    CStagedFile out;
    if (!out.Open(path, 0666)) {
        PrintLog("Open file \"%s\" failed!\n", path.c_str());
        return false;
    }
    // Hands the bytes of the data pass to the staged file instead of the BinFile.bin writer.
    const FbfByteSink sink = [&out](const void* data, size_t size) { return out.Write(data, size); };
    std::vector<uint8_t> buffer(m_sectorSize);
    // This first copy holds the header's place, so that the image data start one sector into the
    // file; its checksums are not final yet.
    bool ok = out.Write(m_headerBlock.data(), m_headerBlock.size());
    if (ok) {
        m_dataWritten = true;
        uint32_t sector = 1;
        for (auto& device : m_devices)
            device->WriteImageData(sector, buffer, m_headerBlock, path, 0, false, {}, &sink);
        // The checksums were entered while the data were written.
        ok = fseeko(out.Stream(), 0, SEEK_SET) == 0 && out.Write(m_headerBlock.data(), m_headerBlock.size()) &&
             out.Commit();
    }
    if (!ok)
        PrintErrorLog("Write FBF file %s failed\n", path.c_str());
    return ok;
}

// Makes one key line per source that has a file and data and is not written plain, in device
// order, so two files match only with the same sources in the same order. `size` adds up their
// sectors, the last one included: sectors 1 to 4 of 4096 bytes give 16384. An empty key means
// nothing can be shared.
std::string CFBF_File::SharedDataKey(uint64_t& size) const
{
    std::string key;
    size = 0;
    for (const auto& device : m_devices) {
        const auto& sources = device->Sources();
        for (size_t i = 0; i < sources.size(); ++i) {
            if (device->WritesPlain(i) || !sources[i]->HasFile() || !sources[i]->HasData())
                continue;
            // Page+spare data are always written with the plain write, in
            // the middle of the range: such a file shares nothing.
            if (sources[i]->GetWriteMode() == 2) {
                // Sources before this one may have added to the size, so it goes back to 0
                // together with the key.
                size = 0;
                return {};
            }
            key += sources[i]->GetDataKey() + "\n";
            size += (uint64_t(sources[i]->GetLastSector()) + 1 - sources[i]->GetFirstSector()) * m_sectorSize;
        }
    }
    return key;
}

// Writes the laid-out file as an entry of BinFile.bin. Unlike WriteFbfFile it reports every
// failure it detects by throwing.
void CFBF_File::DumpToFbfFile(const std::string& entryName, const std::string& tag, int32_t slot)
{
    PrintLog("\ndump to fbf file\n");
    m_entryName = entryName;
    m_slot = slot;
    if (!m_built || !m_laidOut || m_headerBlock.size() != m_sectorSize || m_sectorSize == 0)
        ThrowZmrbhd("FBF file %s was not laid out", entryName.c_str());
    if (m_dataWritten)
        ThrowZmrbhd("FBF file %s: the image data were written already", entryName.c_str());
    CBinFileWriter& writer = m_container ? *m_container : GetBinFileWriter();
    // A second dump under one name would continue behind the first one's
    // bytes and leave a file that no reader can take apart.
    if (writer.Exists(entryName))
        ThrowZmrbhd("FBF file %s is already in BinFile.bin", entryName.c_str());

    // A range is shared only with files whose shared images are the same
    // files at the same sectors; one device per file keeps the range free of
    // other data.
    uint64_t sharedSize = 0;
    // The key and the flag are kept in members because the data pass in GetNextBlock reads them;
    // both must be set before that call.
    m_sharedKey = SharedDataKey(sharedSize);
    m_shareData = m_devices.size() == 1 && !m_sharedKey.empty() &&
                  writer.CanShareRange(static_cast<uint32_t>(slot), m_sharedKey, sharedSize);

    // A tag of any other length is left out without an error. A 4-character tag moves the whole
    // file 4 bytes on, which is why the header is later rewritten at offset 4 and not 0.
    const bool tagged = tag.size() == 4;
    if (tagged && !writer.Write(tag.data(), 1, 4, entryName))
        ThrowZmrbhd("Write FBF file %s failed", entryName.c_str());
    // The header block; the data pass grows it to the piece it works in.
    std::vector<uint8_t> buffer(m_sectorSize);
    // The header has to go out before the data pass so that the data land behind it.
    GetNextBlock(0, buffer, nullptr);
    if (!writer.Write(buffer.data(), 1, m_sectorSize, entryName))
        ThrowZmrbhd("Write FBF file %s failed", entryName.c_str());
    // This pass fills the checksums into m_headerBlock, and the block is then written again over
    // its first copy.
    GetNextBlock(1, buffer, nullptr);
    if (writer.Seek(entryName, tagged ? 4 : 0, SEEK_SET) != 0 ||
        !writer.Write(m_headerBlock.data(), 1, m_headerBlock.size(), entryName))
        ThrowZmrbhd("Write FBF file %s failed", entryName.c_str());
    PrintLog("Finish to dump to fbf file\n");
}

// Does more than check: on a match it stores value at offset 48, which SplitFbfFile reads as
// Main_Commands. The buffer must therefore hold at least 52 bytes; without a match it stays
// untouched.
bool CFBF_File::CheckSignature(uint8_t* header, uint32_t value)
{
    if (!header || std::memcmp(header, fbf::kSignature, fbf::kSignatureSize) != 0)
        return false;
    fbf::PutU32(header + 48, value);
    return true;
}

// A failed lookup gives 0, the same value as an empty file; the log line tells the two apart.
uint32_t CFBF_File::GetFileSize(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        PrintLog("Open file \"%s\" failed!\n", path.c_str());
        return 0;
    }
    return static_cast<uint32_t>(st.st_size);
}

// Copies `length` bytes from the start of firstSector into a new file. Returns 1 on success and 0
// on failure, the reverse of the 0 and -1 of SplitFbfFile.
int CFBF_File::CopyFileRange(const std::string& source, uint32_t firstSector, uint32_t length, uint32_t sectorSize,
                             const std::string& target)
{
    UniqueFile in(std::fopen(source.c_str(), "rb"));
    if (!in) {
        PrintLog("Open file \"%s\" failed!\n", source.c_str());
        return 0;
    }
    // Each part gets the mode of any new file (0666 less the umask) and is
    // renamed into place once complete.
    CStagedFile out;
    if (!out.Open(target, 0666)) {
        PrintLog("Open file \"%s\" failed!\n", target.c_str());
        return 0;
    }
    // Widened before multiplying: sector 0x200000 of 4096 bytes starts at 0x200000000, which 32
    // bits cannot hold.
    const uint64_t offset = uint64_t(firstSector) * sectorSize;
    bool ok = fseeko(in.get(), static_cast<off_t>(offset), SEEK_SET) == 0;
    // Length 0 makes an empty buffer and skips the loop, so the target becomes an empty file.
    std::vector<uint8_t> buffer(std::min<size_t>(kCopyChunk, length));
    // A length of 20 MiB is copied as 8, 8 and 4 MiB. A short read ends the loop and fails the
    // copy.
    for (uint64_t left = length; ok && left > 0;) {
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
        ok = std::fread(buffer.data(), 1, chunk, in.get()) == chunk && out.Write(buffer.data(), chunk);
        left -= chunk;
    }
    if (!ok || !out.Commit()) {
        out.Discard();
        PrintErrorLog("Error: copying %u bytes of %s into %s failed\n", length, source.c_str(), target.c_str());
        return 0;
    }
    return 1;
}

// Works in two phases: first all headers, entries and output names are checked and collected, then
// the images are copied. A bad entry at the end of the list thus leaves no output at all. Returns
// 0, or -1 after the first error.
int CFBF_File::SplitFbfFile(const std::string& path)
{
    UniqueFile file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        PrintLog("Open file \"%s\" failed!\n", path.c_str());
        return -1;
    }
    struct stat st {};
    // The range checks below compare with the file size, which means something only for a regular
    // file.
    if (fstat(fileno(file.get()), &st) != 0 || !S_ISREG(st.st_mode)) {
        PrintErrorLog("Error: Not a valid FBF file\n");
        return -1;
    }
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    uint8_t head[fbf::kMasterHeaderSize];
    if (std::fread(head, 1, sizeof head, file.get()) != sizeof head ||
        std::memcmp(head, fbf::kSignature, fbf::kSignatureSize) != 0) {
        PrintErrorLog("Error: Not a valid FBF file\n");
        return -1;
    }
    const uint32_t version = fbf::GetU16(head + 32);
    // Read as 16 bits, so a sector, and with it the header block, has at most 65,535 bytes.
    const uint32_t sectorSize = fbf::GetU16(head + 34);
    const uint32_t bytesToProgram = fbf::GetU32(head + 36);
    const uint32_t nOfDevices = fbf::GetU32(head + 52);
    PrintLog("MasterBlockHeader.Format_Version=%d\n", static_cast<int>(version));
    PrintLog("MasterBlockHeader.Size_of_Block=0x%08x\n", sectorSize);
    PrintLog("MasterBlockHeader.Bytes_To_Program=0x%08x\n", bytesToProgram);
    PrintLog("MasterBlockHeader.Bytes_To_Verify=0x%08x\n", fbf::GetU32(head + 40));
    PrintLog("MasterBlockHeader.Number_of_Bytes_To_Erase=0x%08x\n", fbf::GetU32(head + 44));
    PrintLog("MasterBlockHeader.Main_Commands=0x%08x\n", fbf::GetU32(head + 48));
    PrintLog("MasterBlockHeader.nOfDevices=%d\n", static_cast<int>(nOfDevices));
    PrintLog("MasterBlockHeader.DLerVersion=%d\n", static_cast<int>(fbf::GetU32(head + 56)));
    PrintLog("\n\n\n");

    // The old form's header, device headers and entries have other sizes
    // and offsets; read with this layout they would give wrong images.
    if (version != fbf::kFormatVersion) {
        PrintErrorLog("Error: FBF file %s has Format_Version %u; only version %u files can be split\n", path.c_str(),
                      version, static_cast<unsigned>(fbf::kFormatVersion));
        return -1;
    }
    // The device limit bounds the offset table that the loop reads from `head`; a sector size of 0
    // would put every image at byte 0.
    if (sectorSize == 0 || nOfDevices > fbf::kDeviceSlots) {
        PrintErrorLog("Error: FBF file %s has %u devices and %u-byte sectors, not a file this reader takes\n",
                      path.c_str(), nOfDevices, sectorSize);
        return -1;
    }
    // The header block is one sector and must lie in the file.
    const uint64_t headerEnd = std::min<uint64_t>(sectorSize, fileSize);

    // A copy that has passed its checks and waits for the second phase.
    struct Copy {
        image_struct image;
        std::string target;
    };
    std::vector<Copy> copies;
    std::set<std::string> targets;
    uint32_t index = 0;  // entry number over all devices
    for (uint32_t d = 0; d < nOfDevices; ++d) {
        const uint32_t offset = fbf::GetU32(head + 60 + 4 * d);
        uint8_t device[fbf::kDeviceHeaderSize];
        // The sum is made in 64 bits, since an offset close to 0xFFFFFFFF would wrap in 32 and
        // seem to lie inside the block.
        if (offset < fbf::kMasterHeaderSize || uint64_t(offset) + sizeof device > headerEnd ||
            !ReadAt(file.get(), offset, device, sizeof device)) {
            PrintErrorLog("Error: FBF file %s: device header %u at 0x%08x lies outside the header block\n",
                          path.c_str(), d, offset);
            return -1;
        }
        const uint32_t images = fbf::GetU32(device + 240);
        PrintLog("DeviceHeader[%d]:\n", static_cast<int>(d));
        PrintLog("DeviceHeader[%d].DeviceFlags=0x%08x\n", static_cast<int>(d), fbf::GetU32(device));
        PrintLog("DeviceHeader[%d].nOfImages=0x%08x\n", static_cast<int>(d), images);
        PrintLog("\n");
        const uint64_t entriesEnd = uint64_t(offset) + sizeof device + uint64_t(images) * fbf::kImageEntrySize;
        // Checked before the entries are allocated, so the count read from the file cannot ask for
        // more memory than one header block.
        if (images > fbf::kMaxReaderImages || entriesEnd > headerEnd) {
            PrintErrorLog("Error: FBF file %s: device %u lists %u images, more than its header block holds\n",
                          path.c_str(), d, images);
            return -1;
        }
        std::vector<uint8_t> entries(size_t(images) * fbf::kImageEntrySize);
        if (!entries.empty() && !ReadAt(file.get(), offset + sizeof device, entries.data(), entries.size())) {
            PrintErrorLog("Error: FBF file %s: device %u entries cannot be read\n", path.c_str(), d);
            return -1;
        }
        // index also advances over entries that are skipped below, so it stays the position in the
        // file and not the number of outputs.
        for (uint32_t j = 0; j < images; ++j, ++index) {
            const image_struct image = image_struct::Load(entries.data() + size_t(j) * fbf::kImageEntrySize);
            const int n = static_cast<int>(j);
            PrintLog("image_struct[%d].Flash_partition=0x%08x\n", n, image.Flash_partition);
            PrintLog("image_struct[%d].commands=0x%08x\n", n, image.commands);
            PrintLog("image_struct[%d].First_Sector=0x%08x\n", n, image.First_Sector);
            PrintLog("image_struct[%d].length=0x%08x\n", n, image.length);
            PrintLog("image_struct[%d].Flash_Start_Address=0x%08x\n", n, image.Flash_Start_Address);
            PrintLog("image_struct[%d].ChecksumFormatVersion2=0x%08x\n\n", n, image.ChecksumFormatVersion2);
            // Only entries with bit 0 or bit 1 set are extracted: commands 4 is skipped, 5 is
            // taken.
            if ((image.commands & 3) == 0)
                continue;
            // With 4096-byte sectors, an image at sector 3 starts at 12288; with a length of 5000
            // it needs a file of at least 17288 bytes. Sector 0 is the header block, so an image
            // with data may not start there.
            const uint64_t start = uint64_t(image.First_Sector) * sectorSize;
            // An erase-only area has no data: sector 0, length 0, an empty file.
            if (image.length != 0 && (image.First_Sector == 0 || start + image.length > fileSize)) {
                PrintErrorLog("Error: FBF file %s: image %u (sector 0x%08x, 0x%08x bytes) lies outside the file\n",
                              path.c_str(), j, image.First_Sector, image.length);
                return -1;
            }
            char name[16 + 64];
            // For address 0x20000 in partition 1, a.fbf gives a.fbf_0x00020000_1.bin; partition 0
            // leaves the last number out.
            if (image.Flash_partition != 0)
                std::snprintf(name, sizeof name, "_0x%08x_%d", image.Flash_Start_Address,
                              static_cast<int>(image.Flash_partition));
            else
                std::snprintf(name, sizeof name, "_0x%08x", image.Flash_Start_Address);
            // Two entries for one address and partition each keep their
            // own file.
            std::string target = path + name + ".bin";
            if (targets.count(target))
                target = path + name + "_image" + std::to_string(index) + ".bin";
            // The insert is a second guard: if even the numbered name is taken, the file is
            // refused, as one image would otherwise replace another.
            if (target.size() > kMaxOutputName || !targets.insert(target).second) {
                PrintErrorLog("Error: no output name of %zu characters at most for image %u of %s\n", kMaxOutputName,
                              index, path.c_str());
                return -1;
            }
            copies.push_back({image, std::move(target)});
        }
    }
    // CopyFileRange opens the file by its path for each image, so this handle is no longer needed.
    file.reset();
    // Built from all devices together, so images of different devices may not overlap either.
    // Empty images take part with length 0 and add nothing to the total.
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (const Copy& copy : copies)
        ranges.emplace_back(uint64_t(copy.image.First_Sector) * sectorSize, copy.image.length);
    if (!CopiesFitTheFile(path, ranges, bytesToProgram))
        return -1;
    // Stops at the first copy that fails; parts finished before it stay on disk.
    for (const Copy& copy : copies)
        if (!CopyFileRange(path, copy.image.First_Sector, copy.image.length, sectorSize, copy.target))
            return -1;
    return 0;
}
