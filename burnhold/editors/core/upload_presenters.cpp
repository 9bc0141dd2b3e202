/*
 * Presents two dialogs: the list of areas to upload from a device, and the fields of one such
 * area. UploadPresenter keeps the frame's uploadAreas and the shown text rows in step, row i
 * describing area i, so a change to one list needs the same change to the other. Add and edit pass
 * an UploadAreaFields to the area dialog, and FillArea turns the accepted fields into an
 * UploadDataSpec. These changes go into the frame at once; OnOk then checks the delay and gives
 * the areas their reset settings. The list can also be saved to and loaded from a text file.
 */
#include "burnhold/editors/core/upload_presenters.h"

#include "burnhold/core/blf_frame_state.h"
#include "imagetools/base/staged_file.h"
#include "imagetools/base/text_utils.h"
#include "imagetools/imgprep/instance_param.h"
#include "imagetools/toolapi/tool_entries.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace {

constexpr const char* kReplaceQuestion =
    "Do you want to replace your current configuration or append configuration? YES to replace it,NO to Append it";
constexpr const char* kSubTypeMismatch =
    "SubType in configuration file is not match with blf , please double check your configuration if you open an "
    "right blf";
constexpr const char* kUnderscore = "please reset hex data because it is include _ !! ";

uint64_t ValueOf(const std::string& text)
{
    std::string copy = text;
    return StringToUInt64(copy);
}

// DataSize holds the low 32 bits of a length and LengthHighByte the eight above: 1 and 0x80000000
// make 0x180000000. The byte is widened before the shift, since shifting an int by 32 is
// undefined.
uint64_t LengthOf(const UploadDataSpec& area)
{
    return (uint64_t{area.LengthHighByte} << 32) | area.DataSize;
}

// Delay skips exactly two characters when this holds, so the prefix has to stand at the very
// start.
bool StartsWithHexPrefix(const std::string& text)
{
    return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

}  // namespace

const std::vector<UploadFlashType>& UploadFlashTypeTable()
{
    // The code is stored because the position does not give it: the two agree up to 21, but
    // SPI_NAND_FLASH stands at position 22 with code 26. Signatures and codes each occur once, and
    // the searches by either rely on that.
    static const std::vector<UploadFlashType> table = {
        {"Default_Flash_Probe", 0x00000000, 0},
        {"HSI1", 0x48534901, 1},
        {"x16_OneNAND", 0x4E414E02, 2},
        {"XIP_Flash_x16", 0x58495003, 3},
        {"x16_NAND_Hamming", 0x4E414E04, 4},
        {"x16_XIP_SIBLEY", 0x58495005, 5},
        {"NAND_x8_Hamming", 0x4E414E06, 6},
        {"SDMMC_Flash_Opt0", 0x4D4D4307, 7},
        {"SDMMC_Flash_Opt1", 0x4D4D4308, 8},
        {"SDMMC_Flash_Opt2", 0x4D4D4309, 9},
        {"SPI_Flash", 0x5350490A, 10},
        {"SDMMC_Flash_Opt3", 0x4D4D430B, 11},
        {"SDMMC_Flash_Opt4", 0x4D4D430C, 12},
        {"x16_NAND_BCH", 0x4E414E0D, 13},
        {"x8_NAND_BCH", 0x4E414E0E, 14},
        {"CS1_XIP_FLASH", 0x5849500F, 15},
        {"NAND_FLASH_X16_BCH_OPT1", 0x4E414E10, 16},
        {"NAND_FLASH_X8_BCH_OPT1", 0x4E414E11, 17},
        {"NAND_FLASH_X16_NO_ECC", 0x4E414E12, 18},
        {"NAND_FLASH_X8_NO_ECC", 0x4E414E13, 19},
        {"SDIO_BUS", 0x53444914, 20},
        {"BOOTSPI_FLASH", 0x53504917, 21},
        {"SPI_NAND_FLASH", 0x5350491A, 26},
        {"QSPI_FLASH", 0x5350491B, 27},
        {"QSPI_NAND_FLASH", 0x5350491C, 28},
    };
    return table;
}

uint8_t UploadFlashTypeCode(const std::string& name)
{
    // Case is ignored, so "SPI_Nand_Flash", the spelling UploadFlashTypeName returns for 26, leads
    // back to 26. An unknown name gives 255, which no entry uses.
    for (const UploadFlashType& type : UploadFlashTypeTable())
        if (strcasecmp(type.name, name.c_str()) == 0)
            return type.code;
    return 255;
}

std::string UploadFlashTypeName(uint8_t code)
{
    // This has to come before the search, which would return the table's own spelling.
    if (code == 26)
        return "SPI_Nand_Flash";
    for (const UploadFlashType& type : UploadFlashTypeTable())
        if (type.code == code)
            return type.name;
    return {};
}

// Puts areas that were split into pieces together again. A piece with FirstPiece 0 adds its size
// to the area before it; a nonzero one, or the first in the list whatever its flag, starts a new
// area. The results are copies, so the pieces stay unchanged.
std::vector<std::unique_ptr<UploadDataSpec>> JoinUploadPieces(const UploadAreaList& pieces)
{
    std::vector<std::unique_ptr<UploadDataSpec>> joined;
    for (const auto& piece : pieces) {
        if (piece->FirstPiece != 0 || joined.empty()) {
            auto area = std::make_unique<UploadDataSpec>(*piece);
            // The sum starts from this piece's DataSize alone, so a high byte it carried is
            // dropped.
            area->LengthHighByte = 0;
            area->FirstPiece = 1;
            joined.push_back(std::move(area));
        } else {
            UploadDataSpec& area = *joined.back();
            // The sum is made in 64 bits and split again: 0xC0000000 plus 0x80000000 is
            // 0x140000000, stored as DataSize 0x40000000 and high byte 1.
            const uint64_t sum = LengthOf(area) + piece->DataSize;
            area.DataSize = static_cast<uint32_t>(sum);
            area.LengthHighByte = static_cast<uint8_t>(sum >> 32);
        }
    }
    return joined;
}

// ---- The list of areas ---------------------------------------------------------

UploadPresenter::UploadPresenter(EditorServices services, BlfFrameState& frame)
    : m_services(services), m_frame(frame), m_fortyBit(Is40BitBlf(frame.blfInfo.Blf_Version_Number))
{
}

// For a 40-bit BLF, area.Offset counts blocks of 512 bytes, so 0x800 is shown as 0x100000. The
// value 0xFFFFFFFF is a marker and is shown as ten F digits instead of being multiplied. FillArea
// does the reverse, so the two have to change together.
UploadPresenter::Row UploadPresenter::RowOf(size_t number, const UploadDataSpec& area, bool tenDigitLength) const
{
    const char* type = area.Type == 0 ? "Flash" : area.Type == 1 ? "DDR" : "";
    std::string offset;
    if (!m_fortyBit)
        offset = fmt::format("0x{:x}", area.Offset);
    else if (area.Offset == 0xFFFFFFFFu)
        offset = "0xFFFFFFFFFF";
    else
        offset = fmt::format("0x{:X}", uint64_t{area.Offset} * 512);
    const std::string length =
        tenDigitLength ? CTimLib::ToHex40String(LengthOf(area)) : fmt::format("0x{:X}", LengthOf(area));
    return {std::to_string(number),
            type,
            UploadFlashTypeName(area.SubType),
            std::to_string(area.Partition),
            offset,
            length,
            std::to_string(area.UploadWithSpareArea),
            area.OutputFile};
}

// Takes the texts as the dialog left them: a length of "0x00000000" keeps its zeros here, but
// reads "0x0" once the rows are rebuilt from the areas.
UploadPresenter::Row UploadPresenter::RowOf(size_t number, const UploadAreaFields& fields)
{
    return {std::to_string(number), fields.typeText,   fields.subType,  fields.partition, fields.offset,
            fields.dataSize,        fields.spare ? "1" : "0", fields.outputFile};
}

void UploadPresenter::FillArea(UploadDataSpec& area, const UploadAreaFields& fields) const
{
    // A text that is neither Flash nor DDR becomes 2, which RowOf shows as an empty type.
    area.Type = fields.typeText == "Flash" ? 0 : fields.typeText == "DDR" ? 1 : 2;
    area.SubType = UploadFlashTypeCode(fields.subType);
    area.Partition = static_cast<uint8_t>(std::strtol(fields.partition.c_str(), nullptr, 10));
    // The marker is looked for in the text, before the division: 0xFFFFFFFFFF / 512 would give
    // 0x7FFFFFFF, an ordinary offset.
    if (Contains(fields.offset, "0xFFFFFFFFFF") || Contains(fields.offset, "0xffffffff")) {
        area.Offset = 0xFFFFFFFFu;
    } else {
        const uint64_t offset = ValueOf(fields.offset);
        area.Offset = static_cast<uint32_t>(m_fortyBit ? offset / 512 : offset);
    }
    const uint64_t length = ValueOf(fields.dataSize);
    // A length of 0x180000000 is split into DataSize 0x80000000 and high byte 1, the form LengthOf
    // joins again.
    area.DataSize = static_cast<uint32_t>(length);
    area.LengthHighByte = static_cast<uint8_t>(length >> 32);
    area.UploadWithSpareArea = fields.spare ? 1 : 0;
    area.OutputFile = fields.outputFile;
    // A whole area: its output file starts anew.
    area.FirstPiece = 1;
}

void UploadPresenter::Refresh()
{
    State& s = m_state;
    s.areaCount = std::to_string(s.rows.size());
    s.editEnabled = !s.rows.empty();
    s.delayEnabled = s.reset;
    // A selection beyond the last row is dropped; -1 means no row is selected.
    if (s.selectedRow >= static_cast<int>(s.rows.size()))
        s.selectedRow = -1;
}

void UploadPresenter::Init()
{
    State& s = m_state;
    s.rows.clear();
    for (const auto& area : m_frame.uploadAreas) {
        s.rows.push_back(RowOf(s.rows.size() + 1, *area, false));
        // The last area's settings show.
        s.reset = area->ResetUE != 0;
        s.delay = std::to_string(area->ResetTimeDelay);
    }
    if (m_frame.uploadAreas.empty())
        s.delay = "0";
    s.maxUploadSize = fmt::format("0x{:08x}", m_frame.uploadSplitSize);
    // The choice is not read back from the frame, so it starts off at each Init.
    s.obmNotBoot = false;
    Refresh();
}

void UploadPresenter::OnAdd()
{
    UploadAreaFields fields;
    fields.typeIndex = 0;
    fields.typeText = "Flash";
    fields.partition = "0";
    fields.offset = "0x0000000000";
    fields.dataSize = "0x00000000";
    if (m_services.children.UploadArea(m_frame, fields) == DialogResult::Ok) {
        auto area = std::make_unique<UploadDataSpec>();
        // FillArea sets neither ResetUE nor ResetTimeDelay; OnOk gives these to the new area with
        // all the others.
        FillArea(*area, fields);
        m_frame.uploadAreas.push_back(std::move(area));
        m_state.rows.push_back(RowOf(m_state.rows.size() + 1, fields));
    }
    Refresh();
}

void UploadPresenter::OnEdit()
{
    State& s = m_state;
    const int row = s.selectedRow;
    if (row >= 0 && row < static_cast<int>(s.rows.size())) {
        // The row number serves as the index into the frame's areas, which holds only while both
        // lists have the same order and length.
        UploadDataSpec& area = *m_frame.uploadAreas[static_cast<size_t>(row)];
        const Row& texts = s.rows[static_cast<size_t>(row)];
        UploadAreaFields fields;
        fields.spare = texts[6] == "1";
        // A type text other than DDR, the empty one included, opens as Flash.
        fields.typeIndex = texts[1] == "DDR" ? 1 : 0;
        fields.typeText = EditUploadDataPresenter::TypeEntries()[static_cast<size_t>(fields.typeIndex)];
        fields.subType = texts[2];
        fields.partition = texts[3];
        fields.offset = texts[4];
        fields.dataSize = texts[5];
        fields.outputFile = area.OutputFile;
        if (m_services.children.UploadArea(m_frame, fields) == DialogResult::Ok) {
            FillArea(area, fields);
            s.rows[static_cast<size_t>(row)] = RowOf(static_cast<size_t>(row) + 1, fields);
        }
    }
    Refresh();
}

void UploadPresenter::OnDelete()
{
    State& s = m_state;
    const int row = s.selectedRow;
    // Nothing is asked about, nor deleted, without a row to delete.
    if (row < 0 || row >= static_cast<int>(s.rows.size())) {
        Refresh();
        return;
    }
    if (m_services.prompter.Ask("Do you want to Delete this item?", {}, bhctl::BoxIcon::Error, false) !=
        bhctl::BoxAnswer::Yes) {
        Refresh();
        return;
    }
    m_frame.uploadAreas.erase(m_frame.uploadAreas.begin() + row);
    // The rows are built anew because their first column is a running number, which would keep a
    // gap if only one row were erased.
    s.rows.clear();
    for (const auto& area : m_frame.uploadAreas)
        s.rows.push_back(RowOf(s.rows.size() + 1, *area, false));
    s.selectedRow = -1;
    Refresh();
}

void UploadPresenter::OnMaxUploadSizeEdited()
{
    m_frame.uploadSplitSize = CTimLib::ParseNumber(m_state.maxUploadSize);
}

std::optional<uint8_t> UploadPresenter::Delay() const
{
    const std::string text = CTimLib::TrimWSCopy(m_state.delay);
    long long value = 0;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would
    // otherwise refuse a good delay.
    errno = 0;
    char* end = nullptr;
    // "0x1F" is read from "1F" in base 16 and gives 31. Text without a hex prefix is decimal, so
    // "010" is 10 and not an octal 8.
    if (ContainsHexPrefix(text))
        value = StartsWithHexPrefix(text) ? std::strtoll(text.c_str() + 2, &end, 16)
                                          : std::strtoll(text.c_str(), &end, 0);
    else
        value = std::strtoll(text.c_str(), &end, 10);
    // The device takes 0 to 255 seconds; anything else is refused, a
    // negative delay too.
    if (errno != 0 || value < 0 || value > 255)
        return std::nullopt;
    return static_cast<uint8_t>(value);
}

void UploadPresenter::OnResetClicked()
{
    State& s = m_state;
    if (!s.reset)
        s.delay = "0";
    // A delay out of range counts as 0 for the areas here, without a message; OnOk and OnSave are
    // where it is refused.
    const uint8_t delay = Delay().value_or(0);
    for (auto& area : m_frame.uploadAreas) {
        area->ResetUE = s.reset ? 1 : 0;
        area->ResetTimeDelay = delay;
    }
    Refresh();
}

OkAnswer UploadPresenter::OnOk()
{
    State& s = m_state;
    // These settings are stored before the checks below, so they are in the frame even when the
    // dialog stays open.
    m_frame.obmNotBoot = s.obmNotBoot;
    m_frame.uploadSplitSize = CTimLib::ParseNumber(s.maxUploadSize);
    m_frame.blfInfo.Max_Upload_Split_Size = m_frame.uploadSplitSize;
    for (auto& area : m_frame.uploadAreas) {
        // Each area carries the number of areas in the whole list.
        area->PieceCount = static_cast<uint8_t>(m_frame.uploadAreas.size());
        area->ResetUE = s.reset ? 1 : 0;
        // The delay is checked inside the loop, so an empty list is accepted whatever the delay
        // text says.
        const std::optional<uint8_t> delay = Delay();
        if (!delay) {
            m_services.prompter.Show(kDelayTooLarge, {}, bhctl::BoxIcon::Warning);
            return OkAnswer::Stay;
        }
        const uint64_t length = LengthOf(*area);
        // Exactly 4 GiB passes without a question; 0x180000000 asks about 6.00 GB. An answer other
        // than Ok keeps the dialog open.
        if (length > 0x100000000ull) {
            const std::string question =
                fmt::sprintf("Are you sure upload %.2f GB content from flash?", static_cast<double>(length) / (1 << 30));
            if (m_services.prompter.Confirm(question, "Dump Flash", bhctl::BoxIcon::Warning) != bhctl::BoxAnswer::Ok)
                return OkAnswer::Stay;
        }
        area->ResetTimeDelay = *delay;
    }
    return OkAnswer::Accept;
}

// Delay() has to hold a value when this is called, because it is dereferenced without a test;
// OnSave checks it first.
std::string UploadPresenter::ConfigText() const
{
    const State& s = m_state;
    const BlfInfo& info = m_frame.blfInfo;
    std::string text;
    text += fmt::sprintf("[%s]\n", "Upload_Property");
    // fmt's sprintf goes by the real argument types, so a std::string can go to %s and a size_t to
    // %d, which the C function would not allow.
    text += fmt::sprintf("%s = %s\n", "Blf_Version", info.Blf_Version_Number);
    text += fmt::sprintf("%s = %s\n", "Flash_Family", info.Flash_Family);
    text += fmt::sprintf("%s = %d\n", "PlatForm_Type", info.PlatformType);
    text += fmt::sprintf("%s = %s\n", "Max_Upload_Size", s.maxUploadSize);
    text += fmt::sprintf("%s = %d\n", "Upload_Area_Nums", s.rows.size());
    text += fmt::sprintf("%s = %d\n", "ResetUE_AfterUpload", s.reset ? 1 : 0);
    text += fmt::sprintf("%s = %d\n", "Reset_DelayTime", *Delay());
    text += fmt::sprintf("[%s]\n", "Upload_Areas_List");
    // The keys follow the row's columns 1 to 7, and k + 1 skips column 0, the number. The first
    // area's lines thus begin with "1_Area_Type = Flash". A change to the order in RowOf needs the
    // same change here.
    static const char* const kKeys[] = {"Area_Type",     "Area_SubType",           "Area_Partition",
                                        "Area_Offset",   "Area_DataSize",          "Area_UploadWithSpareArea",
                                        "Area_UploadData_SaveFile"};
    for (size_t n = 0; n < s.rows.size(); ++n)
        for (size_t k = 0; k < std::size(kKeys); ++k)
            text += fmt::sprintf("%d_%s = %s\n", n + 1, kKeys[k], s.rows[n][k + 1]);
    return text;
}

void UploadPresenter::OnSave()
{
    const auto chosen = m_services.files.ChooseSave("Save As", m_configPath, kFileFilter, "txt");
    if (!chosen)
        return;
    // The path is remembered even when the save is then refused, so the next dialog starts from
    // it.
    m_configPath = *chosen;
    // Checked before the file is touched: a refused save keeps the old one.
    if (!Delay()) {
        m_services.prompter.Show(kDelayTooLarge, {}, bhctl::BoxIcon::Warning);
        return;
    }
    const std::string text = ConfigText();
    CStagedFile file;
    // Each step runs only if the one before succeeded, so a failed write is not committed.
    if (!file.Open(m_configPath) || !file.Write(text.data(), text.size()) || !file.Commit())
        m_services.prompter.Show("Save upload cfg failed, can't write " + m_configPath, {},
                                 bhctl::BoxIcon::Warning);
}

void UploadPresenter::OnLoad()
{
    const auto chosen = m_services.files.ChooseOpen("Open", m_configPath, kFileFilter);
    if (!chosen)
        return;
    m_configPath = *chosen;
    // The parameter block comes from AllocInstanceParam, so it has to go back through
    // DeleteInstanceParam; the unique_ptr does this on the early return too.
    std::unique_ptr<InstanceParam, decltype(&DeleteInstanceParam)> param(AllocInstanceParam(), &DeleteInstanceParam);
    if (!PrepareUpload(param.get(), m_configPath.c_str())) {
        m_services.prompter.Show("Load upload cfg failed ,maybe there is no upload area info", {},
                                 bhctl::BoxIcon::Warning);
        return;
    }
    // The file has been read by now, so a failed load has left the current list as it was.
    std::vector<std::unique_ptr<UploadDataSpec>> joined = JoinUploadPieces(param->UploadAreas);
    State& s = m_state;
    // The question comes up only when there are rows to lose. An answer other than Yes appends the
    // loaded areas.
    if (!s.rows.empty() &&
        m_services.prompter.Ask(kReplaceQuestion, {}, bhctl::BoxIcon::Warning, false) == bhctl::BoxAnswer::Yes) {
        m_frame.uploadAreas.clear();
        s.rows.clear();
    }
    for (auto& area : joined) {
        s.reset = area->ResetUE != 0;
        s.delay = std::to_string(area->ResetTimeDelay);
        // Areas are matched to the BLF by the boot flash signature of their
        // flash type, which tells every type apart (BOOTSPI_FLASH included).
        bool match = false;
        // Codes are unique, so at most one entry decides. A code outside the table, such as 255,
        // leaves match false.
        for (const UploadFlashType& type : UploadFlashTypeTable())
            if (type.code == area->SubType)
                match = type.signature == m_frame.bootFlashSignature;
        // Only this area is left out; the ones after it are still tried.
        if (!match) {
            m_services.prompter.Show(kSubTypeMismatch, {}, bhctl::BoxIcon::Warning);
            continue;
        }
        // The row is made before the move, which leaves area null.
        s.rows.push_back(RowOf(s.rows.size() + 1, *area, true));
        m_frame.uploadAreas.push_back(std::move(area));
    }
    Refresh();
}

// ---- One area -------------------------------------------------------------------

const std::vector<std::string>& EditUploadDataPresenter::TypeEntries()
{
    static const std::vector<std::string> entries = {"Flash", "DDR"};
    return entries;
}

EditUploadDataPresenter::EditUploadDataPresenter(EditorServices services, const BlfFrameState& frame,
                                                 UploadAreaFields& fields)
    : m_services(services), m_frame(frame), m_fields(fields)
{
}

std::string EditUploadDataPresenter::SubTypeText() const
{
    const auto& table = UploadFlashTypeTable();
    const int index = m_state.subTypeIndex;
    return index >= 0 && index < static_cast<int>(table.size()) ? table[static_cast<size_t>(index)].name : "";
}

void EditUploadDataPresenter::Init()
{
    State& s = m_state;
    // An index outside the two entries falls back to Flash.
    s.typeIndex = m_fields.typeIndex > 1 || m_fields.typeIndex < 0 ? 0 : m_fields.typeIndex;
    // The sub type is the BLF's flash type; only the list's own entries are
    // searched.
    s.subTypeIndex = 8;
    const auto& table = UploadFlashTypeTable();
    for (size_t i = 0; i < table.size(); ++i) {
        if (table[i].signature == m_frame.bootFlashSignature) {
            s.subTypeIndex = static_cast<int>(i);
            break;
        }
    }
    s.offset = m_fields.offset;
    s.dataSize = m_fields.dataSize;
    s.partition = m_fields.partition;
    s.outputFile = m_fields.outputFile;
    s.spare = m_fields.spare;
    // Type 1 is DDR, for which the spare area choice is disabled.
    s.spareEnabled = s.typeIndex != 1;
}

void EditUploadDataPresenter::OnTypeChosen(int index)
{
    if (index < 0 || index >= static_cast<int>(TypeEntries().size()))
        return;
    m_state.typeIndex = index;
    m_state.spareEnabled = index != 1;
}

void EditUploadDataPresenter::OnSpareClicked()
{
    // eMMC areas have no spare area.
    if (Contains(SubTypeText(), "SDMMC"))
        m_state.spare = false;
}

void EditUploadDataPresenter::OnBrowse()
{
    const auto chosen = m_services.files.ChooseSave("Save As", m_state.outputFile, kBrowseFilter, "");
    if (chosen)
        m_state.outputFile = *chosen;
}

// Returns Stay so that a failed check in OnOk can show its message and leave in one statement.
OkAnswer EditUploadDataPresenter::Refuse(const char* text)
{
    m_services.prompter.Show(text, {}, bhctl::BoxIcon::Warning);
    return OkAnswer::Stay;
}

OkAnswer EditUploadDataPresenter::OnOk()
{
    State& s = m_state;
    if (Contains(s.offset, "_") || Contains(s.dataSize, "_"))
        return Refuse(kUnderscore);
    const uint64_t value = ValueOf(s.offset);
    std::string offset;
    if (Is40BitBlf(m_frame.blfInfo.Blf_Version_Number)) {
        // Twelve characters are "0x" and ten digits, the most a 40-bit offset needs.
        if (s.offset.size() > 12)
            return Refuse("Please set flashAddress in 8 bits for it is V2.0.0");
        offset = CTimLib::ToHex40String(value);
    } else {
        offset = CTimLib::ToHex32String(static_cast<uint32_t>(value));
    }
    // The rewritten text goes into the dialog before the remaining checks, so the user sees the
    // value that was judged even when it is refused.
    s.offset = offset;
    const uint64_t checked = ValueOf(offset);
    // 0x1200 is 9 * 512 and passes; 0x1100 is 8.5 * 512 and is refused. The marker of ten F digits
    // is no multiple of 512 and has to be let through by name.
    if (checked != 0xFFFFFFFFFFull && checked % 512 != 0)
        return Refuse("Offset is illegal, please set it in 512 bytes aligned value!!! ");
    if (s.outputFile.empty())
        return Refuse("Please input the upload output file!!! ");
    // The caller's fields are written only after the last check, so a refused OK leaves them
    // untouched.
    m_fields.typeIndex = s.typeIndex;
    m_fields.typeText = TypeEntries()[static_cast<size_t>(s.typeIndex)];
    m_fields.subType = SubTypeText();
    m_fields.offset = s.offset;
    m_fields.dataSize = s.dataSize;
    m_fields.partition = s.partition;
    m_fields.outputFile = s.outputFile;
    m_fields.spare = s.spare;
    return OkAnswer::Accept;
}
