/*
 * Edits the properties of one BLF image as texts in m_state. Init loads them from the image, the
 * commands adjust them, and OnOk checks them one after another, stopping at the first refusal,
 * before Commit writes them through the image's setters. ApplyTrustedRules ties the hash fields to
 * trusted mode and runs after each event that can alter it. The image is the opener's working
 * copy, so OnBrowse and a refused Commit may already have changed it while the dialog stays open.
 */
#include "burnhold/editors/core/edit_file_presenter.h"

#include "imagetools/base/text_utils.h"
#include "imagetools/blf/blf_parser.h"
#include "imagetools/imgprep/blf_info.h"

#include <fmt/format.h>

#include <strings.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace {

bool EqualsNoCase(const std::string& a, const char* b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

// A decimal integer as the partition field holds it.
bool ReadInteger(const std::string& text, int64_t& value)
{
    const std::string trimmed = CTimLib::TrimWSCopy(text);
    if (trimmed.empty())
        return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not reset it on success, so an old error would
    // otherwise be taken for a new one.
    errno = 0;
    const long long read = std::strtoll(trimmed.c_str(), &end, 10);
    // "12a" fails because reading stops at the letter, and 3000000000 fails because it exceeds the
    // 32-bit signed range. On failure the caller's value stays untouched.
    if (errno != 0 || end == nullptr || *end != '\0' || read < INT32_MIN || read > INT32_MAX)
        return false;
    value = read;
    return true;
}

}  // namespace

const std::vector<std::string>& EditFilePresenter::ImageIdEntries()
{
    static const std::vector<std::string> entries = {"", "TIMH", "DKBI", "RBLI", "OBMI", "OSLO", "QSMI"};
    return entries;
}

const std::vector<std::string>& EditFilePresenter::ImageTypeEntries()
{
    // LoadFields takes the first entry that a stored type begins, so a short name has to stand
    // before the longer ones built on it, as YAFFS does before YAFFS_LZMA.
    static const std::vector<std::string> entries = {"RAW",    "WM",         "YAFFS",      "JFFS2",     "UBIFS",
                                                     "RND",    "SPARSE",     "LZMA",       "LZMA2",     "YAFFS_LZMA",
                                                     "UBIFS_LZMA", "JFFS2_LZMA", "RAW_LZMA"};
    return entries;
}

const std::vector<std::string>& EditFilePresenter::HashEntries()
{
    static const std::vector<std::string> entries = {"", "SHA-160", "SHA-256", "SHA-512"};
    return entries;
}

const std::vector<EditFilePresenter::TimIncludedEntry>& EditFilePresenter::TimIncludedEntries()
{
    static const std::vector<TimIncludedEntry> entries = [] {
        std::vector<TimIncludedEntry> list = {
            {"Tim Not Included", 0}, {"Tim Included", 1},          {"DTIM Primary", 2},   {"DTIM Recovery", 3},
            {"DTIM CP", 4},          {"Tim Recovery Included", 5}, {"DTIM PPSetting", 6},
        };
        // The customised types take the values 10 to 29, so 7 to 9 have no entry. From here on
        // position and value differ: DTIM Customized_Type1 has value 10 at position 7.
        for (uint32_t n = 1; n <= 20; ++n)
            list.push_back({fmt::format("DTIM Customized_Type{}", n), n + 9});
        return list;
    }();
    return entries;
}

// Turns a stored value into a list position: 10 gives 7, while 8 gives -1.
int EditFilePresenter::TimIncludedPosition(uint32_t value)
{
    const auto& entries = TimIncludedEntries();
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].value == value)
            return static_cast<int>(i);
    return -1;
}

// The BLF info and the image are held by reference and have to outlive the presenter. The fields
// stay unloaded until Init.
EditFilePresenter::EditFilePresenter(EditorServices services, const BlfInfo& info, bool trustedBlf,
                                     std::string title, CImageDescription& image)
    : m_services(services), m_info(info), m_trustedBlf(trustedBlf), m_image(image)
{
    m_state.title = std::move(title);
    m_state.imageType = "RAW";
}

void EditFilePresenter::Init()
{
    m_state.imageId.clear();
    m_state.hashAlgorithm.clear();
    m_state.imageType = "RAW";
    m_state.trustedMode = !m_image.GetHashAlgorithmId().empty();
    LoadFields();
    // Has to follow LoadFields, because it reads the loaded TIM choice and may replace the loaded
    // hash texts.
    ApplyTrustedRules();
}

void EditFilePresenter::LoadFields()
{
    State& s = m_state;
    s.path = m_image.GetImageFilePath();
    s.flashEntry = m_image.GetFlashEntryAddress();
    s.loadAddress = m_image.GetLoadAddress();
    s.hashSize = CTimLib::ToHex32String(m_image.GetImageSizeToHash());
    s.partition = std::to_string(m_image.GetPartitionNumber());
    // The type list takes only its own entries: a type is shown by the
    // first entry it begins (an empty type by the first of all), and a
    // type that begins none leaves the list as it was.
    const std::string& type = m_image.GetImageFileType();
    for (const std::string& entry : ImageTypeEntries()) {
        // Only as many characters as the stored type has are compared, without regard to case:
        // "yaf" selects YAFFS, and "ubifs_" passes over UBIFS and selects UBIFS_LZMA.
        if (strncasecmp(entry.c_str(), type.c_str(), type.size()) == 0) {
            s.imageType = entry;
            break;
        }
    }
    s.eraseSize = m_image.GetEraseSizeText();
    s.imageId = m_image.GetImageId();
    s.hashAlgorithm = m_image.GetHashAlgorithmId();
    // The choice is kept as its list value; the list shows the entry of
    // that value (none for a value no entry has).
    s.timIncluded = m_image.GetTimIncluded();
    // A size of zero is shown as an empty field, which the checks in OnOk treat as no size given.
    if (m_image.GetImageSizeToHash() == 0)
        s.hashSize.clear();
}

void EditFilePresenter::ApplyTrustedRules()
{
    State& s = m_state;
    // In a trusted BLF the box follows the TIM choice, so a click on it is overruled; in other
    // BLFs the box keeps the user's setting.
    if (m_trustedBlf)
        s.trustedMode = s.timIncluded > 0;
    s.hashEnabled = s.trustedMode;
    if (s.trustedMode) {
        // The image's stored algorithm and size come first, so switching trusted mode off and on
        // again before OK brings them back, in place of any hash text typed since. Only an image
        // without an algorithm gets the defaults below.
        if (!m_image.GetHashAlgorithmId().empty()) {
            s.hashAlgorithm = m_image.GetHashAlgorithmId();
            s.hashSize = m_image.GetImageSizeToHashText();
        } else {
            s.hashAlgorithm = "SHA-256";
            s.hashSize = "0xFFFFFFFF";
        }
    } else {
        s.hashAlgorithm.clear();
        s.hashSize.clear();
    }
}

void EditFilePresenter::OnTrustedModeClicked()
{
    ApplyTrustedRules();
}

void EditFilePresenter::OnTimIncludedChosen(int position)
{
    const auto& entries = TimIncludedEntries();
    if (position >= 0 && position < static_cast<int>(entries.size()))
        m_state.timIncluded = entries[static_cast<size_t>(position)].value;
    // A position outside the list keeps the former choice, but the rules are applied all the same.
    ApplyTrustedRules();
}

void EditFilePresenter::OnBrowse()
{
    const auto chosen = m_services.files.ChooseOpen("Open", m_state.path, kBrowseFilter);
    if (!chosen)
        return;
    m_state.path = *chosen;
    // The chosen path goes into the working copy at once, without waiting for OK.
    m_image.SetImageFilePath(*chosen);
}

// Returns false so that a check can show its message and fail in one return statement.
bool EditFilePresenter::Refuse(const char* text)
{
    m_services.prompter.Show(text, {}, bhctl::BoxIcon::Warning);
    return false;
}

OkAnswer EditFilePresenter::OnOk()
{
    State& s = m_state;
    int64_t partition = 0;
    if (!ReadInteger(s.partition, partition)) {
        Refuse("Please enter an integer.");
        return OkAnswer::Stay;
    }
    // A bare prefix has to be caught before the next test, which it would pass because it contains
    // "0x".
    if (!s.eraseSize.empty() && (EqualsNoCase(s.eraseSize, "0x"))) {
        Refuse("please set value for Image Erase Size, otherwise clear it as empty ");
        s.eraseSize.clear();
        return OkAnswer::Stay;
    }
    if (!s.eraseSize.empty() && !Contains(s.eraseSize, "0x")) {
        Refuse("Please input a HexNumber for Image Erase Size");
        // The field is left with the prefix for the user to complete. Entering "800" is refused
        // and becomes "0x"; OK pressed again without digits meets the test above, which empties
        // the field.
        s.eraseSize = "0x";
        return OkAnswer::Stay;
    }
    if (s.path.empty()) {
        Refuse("Entry a valid Image File path");
        return OkAnswer::Stay;
    }
    if (!s.hashSize.empty() && !Contains(s.hashSize, "0x")) {
        Refuse("Please input a HexNumber for Image Hash size");
        s.hashSize = "0x";
        return OkAnswer::Stay;
    }
    // In a trusted BLF an image with any TIM choice other than 0 needs a hash size.
    if (s.hashSize.empty() && s.timIncluded != 0 && m_trustedBlf) {
        Refuse("Please Set Hash size for Tim included image size");
        return OkAnswer::Stay;
    }
    for (const std::string* text : {&s.hashSize, &s.flashEntry, &s.eraseSize, &s.loadAddress}) {
        if (Contains(*text, "_")) {
            Refuse("Please Reset Hex data, it can't include _");
            return OkAnswer::Stay;
        }
    }
    // Commit has shown its own reason by now; this general message follows it.
    if (!Commit()) {
        Refuse("Please edit the necessary fields in image box as reminded");
        return OkAnswer::Stay;
    }
    return OkAnswer::Accept;
}

bool EditFilePresenter::CheckAlignment()
{
    const State& s = m_state;
    // The match is on part of the id, so "OBM" also exempts the list entry OBMI.
    for (const char* exempt : {"TIMH", "OBM", "QSMI", "TZII"})
        if (Contains(s.imageId, exempt))
            return true;
    // The all-ones texts stand for no address. As numbers they are not aligned and would be
    // refused for the families below.
    if (EqualsNoCase(s.flashEntry, "0xffffffffff") || EqualsNoCase(s.flashEntry, "0xffffffff"))
        return true;
    std::string text = s.flashEntry;
    // The low 32 bits are enough even for a 40-bit address, since each block size below divides
    // 2^32: 0x0100000200 becomes 0x200 and has the same remainder.
    const uint32_t address = static_cast<uint32_t>(StringToUInt64(text));
    const std::string& family = m_info.Flash_Family;
    const bool eraseGiven = !s.eraseSize.empty();
    if (Contains(family, "eMMC")) {
        // An erase size tightens the eMMC rule from 512 bytes to 512K: 0x100200 passes without
        // one, but leaves a remainder of 0x200 against 0x80000 with one.
        if (!eraseGiven && address % 0x200 != 0)
            return Refuse("FlashAddress is illegal, please set it in 512 bytes aligned value!!! ");
        if (eraseGiven && address % 0x80000 != 0)
            return Refuse(
                "FlashAddress is illegal, please set it in 512K bytes aligned value for you set erase size also!!! ");
    } else if (Contains(family, "NAND")) {
        // 0x30000 is refused here, being one and a half blocks of 128K, yet passes the 64K rule
        // for SPI-NOR.
        if (address % 0x20000 != 0)
            return Refuse("FlashAddress is illegal, please set it in 128K bytes aligned value!!! ");
    } else if (Contains(family, "SPI-NOR")) {
        if (address % 0x10000 != 0)
            return Refuse("FlashAddress is illegal, please set it in 64K bytes aligned value!!! ");
    }
    // Flash families not named above have no alignment rule.
    return true;
}

bool EditFilePresenter::Commit()
{
    State& s = m_state;
    // The id is cut to four characters before it is tested and stored, so "TIMH2" becomes "TIMH"
    // and CheckAlignment sees the short form.
    if (s.imageId.size() > 4)
        s.imageId.resize(4);
    if (s.imageId.empty())
        return Refuse("Image ID is empty");
    if (s.timIncluded != 0 && m_trustedBlf && s.hashAlgorithm.empty())
        return Refuse("Please set Hash Algorithm ID for image in trusted option");
    m_image.SetImageSizeToHash(CTimLib::ParseNumber(s.hashSize));
    m_image.SetHashAlgorithmId(s.hashAlgorithm);
    m_image.SetImageId(s.imageId);
    if (!CheckAlignment())
        return false;

    std::string text = s.flashEntry;
    const uint64_t address = StringToUInt64(text);
    // The address is written back in one uniform form whatever the user typed, and its width
    // depends on the BLF version; the 32-bit form keeps the low 32 bits only.
    const std::string flashEntry = Is40BitBlf(m_info.Blf_Version_Number)
                                       ? CTimLib::ToHex40String(address)
                                       : CTimLib::ToHex32String(static_cast<uint32_t>(address));
    int64_t partition = 0;
    // The result needs no test, because OnOk has already refused a text that cannot be read.
    ReadInteger(s.partition, partition);
    m_image.SetFlashEntryAddress(flashEntry);
    // The all-ones "no address" texts keep their all-ones block address, as
    // the flash configurations and the BLF reader give it.
    m_image.SetFlashEntryBlockAddress(CBlfParser::GetBlockAddressText(flashEntry));
    m_image.SetLoadAddress(s.loadAddress);
    m_image.SetImageFileType(s.imageType);
    m_image.SetEraseSizeText(s.eraseSize);
    m_image.SetPartitionNumber(static_cast<uint32_t>(partition));
    m_image.SetImageFilePath(s.path);
    m_image.SetTimIncluded(s.timIncluded);
    m_image.SetImageEraseSize(CTimLib::ParseNumber(s.eraseSize));
    m_image.SetImageSizeToHashText(s.hashSize);
    m_image.SetImageSizeToHash(CTimLib::ParseNumber(s.hashSize));
    // Reloading shows the values as the image now holds them, for instance a zero hash size as an
    // empty field.
    LoadFields();
    return true;
}
