/*
 * Turns an upload configuration into an ordered list of requests that each fit the device's
 * transfer size. The general settings are read first, because the BLF version fixes the offset
 * unit and the platform fixes the piece size that every area is then checked and cut with. Pieces
 * collect in a local list and join the caller's list only after the last area has passed. WirePart
 * later lays out a single piece as the bytes to send.
 */
#include "imagetools/blf/upload_cfg_parser.h"

#include "imagetools/base/log.h"
#include "imagetools/base/text_utils.h"
#include "imagetools/tim/tim_format.h"

#include <string>
#include <vector>

namespace {

const char kProperty[] = "Upload_Property";
const char kAreas[] = "Upload_Areas_List";
const char kNotAvailable[] = "NOT AVAILABLE";

bool BeginsWith(const std::string& text, const char* part)
{
    // Searching backwards from position 0 tests only the start of the text and does not scan the
    // rest.
    return text.rfind(part, 0) == 0;
}

// The device keeps part of its largest transfer for itself.
uint32_t ReserveFor(uint32_t platformType, int32_t lastBlfPlatformType)
{
    // This test comes first, so a last BLF platform of 15 reserves 3 MiB even when `platformType`
    // is 0. Types not named here reserve 30 MiB.
    if (platformType == 3 || platformType == 6 || platformType == 12 || lastBlfPlatformType == 15)
        return 0x300000;
    if (platformType == 0)
        return 0;
    return 0x1E00000;
}

}  // namespace

// Writes each field at a fixed position, so the result depends neither on the host's byte order
// nor on struct padding. The file names and FirstPiece are left out.
std::array<uint8_t, UploadDataSpec::kWireSize> UploadDataSpec::WirePart() const
{
    std::array<uint8_t, kWireSize> wire{};
    wire[0] = Type;
    wire[1] = SubType;
    wire[2] = Partition;
    wire[3] = PieceCount;
    TimFormat::PutLe32(&wire[4], Offset);
    TimFormat::PutLe32(&wire[8], DataSize);
    wire[12] = UploadWithSpareArea;
    wire[13] = ResetUE;
    wire[14] = ResetTimeDelay;
    wire[15] = LengthHighByte;
    return wire;
}

// The "NOT AVAILABLE" default of a missing Area_Type gives 2.
uint8_t CUploadCfgParser::GetAreaTypeId(const std::string& text)
{
    if (Contains(text, "Flash"))
        return 0;
    if (Contains(text, "DDR"))
        return 1;
    return 2;
}

// The first rule that matches wins, so the order of the table matters. "QSPI_FLASH" contains
// "SPI_FLASH", but the exception skips rule 10 and the search goes on to 27. The "NOT AVAILABLE"
// default ends at 255.
uint8_t CUploadCfgParser::GetFlashTypeId(std::string& text)
{
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    struct Rule {
        const char* name;
        // True when the name must open the text. Without it "QSPI_NAND_FLASH" would stop at
        // "SPI_NAND_FLASH" and give 26 instead of 28.
        bool prefixOnly;
        uint8_t number;
    };
    static const Rule kRules[] = {
        {"DEFAULT_FLASH_PROBE", false, 0}, {"HSI1", false, 1},
        {"X16_ONENAND", false, 2},         {"XIP_FLASH_X16", false, 3},
        {"X16_NAND_HAMMING", false, 4},    {"X16_XIP_SIBLEY", false, 5},
        {"NAND_X8_HAMMING", false, 6},     {"SDMMC_FLASH_OPT0", false, 7},
        {"SDMMC_FLASH_OPT1", false, 8},    {"SDMMC_FLASH_OPT2", false, 9},
        {"SPI_FLASH", false, 10},  // with the exceptions below
        {"SDMMC_FLASH_OPT3", false, 11},   {"SDMMC_FLASH_OPT4", false, 12},
        {"X16_NAND_BCH", false, 13},       {"X8_NAND_BCH", false, 14},
        {"CS1_XIP_FLASH", true, 15},       {"NAND_FLASH_X16_BCH_OPT1", true, 16},
        {"NAND_FLASH_X8_BCH_OPT1", true, 17}, {"NAND_FLASH_X16_NO_ECC", true, 18},
        {"NAND_FLASH_X8_NO_ECC", true, 19}, {"SDIO_BUS", true, 20},
        {"BOOTSPI_FLASH", true, 21},       {"SPI_NAND_FLASH", true, 26},
        {"QSPI_FLASH", true, 27},          {"QSPI_NAND_FLASH", true, 28},
    };
    for (const Rule& rule : kRules) {
        const bool match = rule.prefixOnly ? BeginsWith(text, rule.name) : Contains(text, rule.name);
        if (!match)
            continue;
        if (rule.number == 10 && (Contains(text, "QSPI_FLASH") || BeginsWith(text, "BOOTSPI_FLASH")))
            continue;
        return rule.number;
    }
    return 255;
}

namespace {

// Whether every piece of an area starting at `offset` can name its start in
// the request's 32-bit offset field (`lastStart` bytes further on for the
// last piece). A byte offset cut to 32 bits, or one rounded down to 512-byte
// units, would read another part of the flash into the file: such an area
// is refused. The all-ones offsets stand for the device's own choice and
// are sent as they always were.
bool OffsetFits(int32_t area, uint64_t offset, uint64_t lastStart, bool sectorUnits)
{
    // Has to precede the multiple-of-512 test, which both values would fail with a remainder of
    // 511.
    if (offset == 0xFFFFFFFFull || offset == 0xFFFFFFFFFFull)
        return true;
    if (sectorUnits && offset % 512 != 0) {
        PrintErrorLog("Upload area %d: Area_Offset 0x%llx is not a multiple of 512 bytes, please check\n", area,
                      static_cast<unsigned long long>(offset));
        return false;
    }
    const uint64_t last = offset + lastStart;
    // The first comparison catches a sum that wrapped past 64 bits. A last start of 0x100000000 is
    // refused in bytes but passes in 512-byte units, where it becomes 0x800000.
    if (last < offset || (sectorUnits ? last / 512 : last) > 0xFFFFFFFFull) {
        PrintErrorLog("Upload area %d: Area_Offset 0x%llx is beyond what an upload request can address, please "
                      "check\n",
                      area, static_cast<unsigned long long>(offset));
        return false;
    }
    return true;
}

}  // namespace

// `flashType` is handed to GetFlashType before the areas are checked, so it may already have
// changed when a later check returns false; `uploadAreas` has not.
bool CUploadCfgParser::ParseUploadCfgFile(const std::string& path, UploadAreaList& uploadAreas, uint32_t& flashType)
{
    PrintLog("\nParsing UploadCfg file: %s\n\n", path.c_str());
    const auto text = [&](const char* section, const std::string& key, const char* defaultValue) {
        return GetProfileString(section, key, defaultValue, path);
    };
    const auto number = [&](const char* section, const std::string& key) {
        return GetProfileInt(section, key, 0, path);
    };

    const int32_t areaCount = static_cast<int32_t>(number(kProperty, "Upload_Area_Nums"));
    // A missing count reads as 0, and one of 0x80000000 or more turns negative in the cast; both
    // are refused here.
    if (areaCount < 1) {
        PrintErrorLog("there is no upload area in UploadCfg file, please check\n");
        return false;
    }
    if (static_cast<uint32_t>(areaCount) > kMaxAreas) {
        PrintErrorLog("Upload_Area_Nums %d is larger than %u, please check\n", areaCount, kMaxAreas);
        return false;
    }
    const uint32_t maxUploadSize = ParseNumber(text(kProperty, "Max_Upload_Size", kNotAvailable));

    const std::string blfVersion = text(kProperty, "Blf_Version", kNotAvailable);
    bool sectorUnits = false;
    // These two versions count offsets in 512-byte units, the two named below in bytes. A missing
    // version matches none and is refused.
    if (Contains(blfVersion, "V2.1.0") || Contains(blfVersion, "V2.2.0"))
        sectorUnits = true;
    else if (!Contains(blfVersion, "V2.0.0") && !Contains(blfVersion, "V3.0.0")) {
        PrintErrorLog("BLF version error, please check\n");
        return false;
    }

    GetFlashType(text(kProperty, "Flash_Family", "NAND"), flashType);

    const uint32_t platformType = number(kProperty, "PlatForm_Type");
    // Wraps below zero when the size is smaller than the reserve: such
    // areas are then sent whole.
    const uint32_t pieceSize = (maxUploadSize - ReserveFor(platformType, GetPlatformType())) & ~uint32_t(511);

    const uint32_t resetUe = number(kProperty, "ResetUE_AfterUpload");
    const uint32_t resetDelay = number(kProperty, "Reset_DelayTime");
    // The delay travels in one byte; 256 would be cut to 0.
    if (resetDelay > 255) {
        PrintErrorLog("ResetDelayTime can't be larger than 255\n");
        return false;
    }
    PrintLog("Number of Area in UploadCfg file is %d\n", areaCount);

    UploadAreaList pieces;
    for (int32_t n = 1; n <= areaCount; ++n) {
        // Area numbers start at 1, as in "1_Area_Type".
        const auto key = [n](const char* name) { return std::to_string(n) + "_" + name; };
        UploadDataSpec area;
        area.Type = GetAreaTypeId(text(kAreas, key("Area_Type"), kNotAvailable));
        std::string subType = text(kAreas, key("Area_SubType"), kNotAvailable);
        area.SubType = GetFlashTypeId(subType);
        area.Partition = static_cast<uint8_t>(number(kAreas, key("Area_Partition")));
        area.UploadWithSpareArea = static_cast<uint8_t>(number(kAreas, key("Area_UploadWithSpareArea")));
        area.ResetUE = static_cast<uint8_t>(resetUe);
        area.ResetTimeDelay = static_cast<uint8_t>(resetDelay);
        area.OutputFile = text(kAreas, key("Area_UploadData_SaveFile"), kNotAvailable);
        std::string offsetText = text(kAreas, key("Area_Offset"), kNotAvailable);
        std::string sizeText = text(kAreas, key("Area_DataSize"), kNotAvailable);
        const uint64_t areaOffset = StringToUInt64(offsetText);
        const uint64_t areaSize = StringToUInt64(sizeText);

        // Guards the division and the cutting loop below, which would never end with a piece size
        // of 0. An empty area still passes and gives one empty piece.
        if (areaSize > pieceSize && pieceSize == 0) {
            PrintErrorLog("Upload area %d can't be split: Max_Upload_Size leaves no room, please check\n", n);
            return false;
        }
        // Rounds up without an addition that could overflow: 0x500000 bytes in pieces of 0x200000
        // give 2 + 1 = 3. The limit below is shared by all areas of the file.
        const uint64_t needed = pieceSize == 0 ? 1 : areaSize / pieceSize + (areaSize % pieceSize != 0 ? 1 : 0);
        if (needed > kMaxPieces - pieces.size()) {
            PrintErrorLog("Upload area %d needs more than %zu pieces, please check\n", n, kMaxPieces);
            return false;
        }
        if (!OffsetFits(n, areaOffset, (needed > 0 ? needed - 1 : 0) * uint64_t(pieceSize), sectorUnits))
            return false;
        uint64_t offset = areaOffset;
        uint64_t left = areaSize;
        uint8_t firstPiece = 1;
        // Copies the area's common fields and reads `offset` by reference, so the loop below moves
        // the next piece just by advancing it. Only the first piece of an area carries FirstPiece
        // 1, which keeps later pieces from starting the output file anew.
        const auto append = [&](uint64_t size) {
            auto piece = std::make_unique<UploadDataSpec>(area);
            // The 40-bit all-ones offset is sent as the request's own
            // all-ones, as Burnhold's upload dialog stores it; in 512-byte
            // units it would name a real place in the flash.
            if (sectorUnits && offset == 0xFFFFFFFFFFull)
                piece->Offset = 0xFFFFFFFFu;
            else
                piece->Offset = static_cast<uint32_t>(sectorUnits ? offset / 512 : offset);
            piece->DataSize = static_cast<uint32_t>(size);
            piece->FirstPiece = firstPiece;
            pieces.push_back(std::move(piece));
            firstPiece = 0;
        };
        if (left <= pieceSize) {
            append(left);
        } else {
            // For 0x500000 bytes at offset 0 and pieces of 0x200000, this loop appends the pieces
            // at 0 and 0x200000; the remaining 0x100000 bytes follow at 0x400000.
            while (left > pieceSize) {
                append(pieceSize);
                offset += pieceSize;
                left -= pieceSize;
            }
            if (left > 0)
                append(left);
        }

        PrintLog("Upload Area %d parameter:\n", n);
        PrintLog("Type: %d\n", area.Type);
        PrintLog("SubType: %d\n", area.SubType);
        PrintLog("Partition: %d\n", area.Partition);
        PrintLog("Offset: %llx\n", static_cast<unsigned long long>(areaOffset));
        PrintLog("DataSize: %llx\n", static_cast<unsigned long long>(areaSize));
        PrintLog("ResetUE: %d\n", area.ResetUE);
        PrintLog("ResetTimeDelay: %d\n", area.ResetTimeDelay);
        PrintLog("Upload File name is: %s\n", area.OutputFile.c_str());
    }

    // Moves the records without copying them. The count then covers records that were in the list
    // before, so those are updated as well; 300 records are stored as 44.
    uploadAreas.splice(uploadAreas.end(), pieces);
    for (const auto& record : uploadAreas)
        record->PieceCount = static_cast<uint8_t>(uploadAreas.size());
    return true;
}
