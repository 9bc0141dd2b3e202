/*
 * Edits image maps on two levels, each on a copy that reaches the caller's object only on OK. In
 * the list presenter add, edit and delete all end in FillList, which rebuilds the rows and the
 * count from the copy. The image presenter turns the entry's field texts into control values in
 * Init, keeps choices and stored values in step in its handlers, and turns them back into field
 * texts in OnOk. Adding passes a fresh entry to the image dialog, editing the entry inside the
 * list's copy.
 */
#include "burnhold/editors/core/erd_image_map_presenters.h"

#include "imagetools/base/tim_lib.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

constexpr const char* kDuplicateImage =
    "Wrong setting:same ID or same Image Type or same Flash address is configured in previous image";
constexpr const char* kNotAnInteger = "Please enter an integer.";

}  // namespace

// ---- IMAP Package Dialog ---------------------------------------------------------

ImageMapsPresenter::ImageMapsPresenter(EditorServices services, const CTimDescriptor&, CImageMaps& package)
    : m_services(services), m_package(package), m_working(package)
{
}

void ImageMapsPresenter::FillList()
{
    const auto& maps = m_working.GetMapList();
    m_state.count = std::to_string(maps.size());
    m_state.rows.clear();
    for (const auto& map : maps) {
        const auto& v = map->GetFieldValues();
        m_state.rows.push_back({v[CImageMapInfo::kImageId], v[CImageMapInfo::kPartition],
                                v[CImageMapInfo::kImageType], v[CImageMapInfo::kFlashAddressLo],
                                v[CImageMapInfo::kEnable]});
    }
    // Deleting the last of 3 rows leaves the selection at 2 with 2 rows left; it is cleared so
    // that edit and delete then do nothing.
    if (m_state.selectedRow >= static_cast<int>(maps.size()))
        m_state.selectedRow = -1;
}

void ImageMapsPresenter::OnAdd()
{
    CImageMapInfo entry;
    if (m_services.children.ImageMapInfo(entry) == DialogResult::Ok) {
        const auto& v = entry.GetFieldValues();
        bool duplicate = false;
        // One equal field out of the three is enough to refuse the image. The fields are compared
        // as texts, not as numbers.
        for (const auto& map : m_working.GetMapList()) {
            const auto& w = map->GetFieldValues();
            duplicate = duplicate || w[CImageMapInfo::kImageId] == v[CImageMapInfo::kImageId] ||
                        w[CImageMapInfo::kFlashAddressLo] == v[CImageMapInfo::kFlashAddressLo] ||
                        w[CImageMapInfo::kImageType] == v[CImageMapInfo::kImageType];
        }
        if (duplicate) {
            m_services.prompter.Show(kDuplicateImage, {}, bhctl::BoxIcon::Warning);
        } else {
            m_working.GetMapList().push_back(std::make_unique<CImageMapInfo>(entry));
            // Written after the push so that the new map is counted.
            m_working.SetFieldValue(0, CTimLib::ToHex32String(static_cast<uint32_t>(m_working.GetMapList().size())));
        }
    }
    FillList();
}

void ImageMapsPresenter::OnEdit()
{
    auto& maps = m_working.GetMapList();
    // The dialog gets the working entry itself and writes to it only on its own OK, so its result
    // needs no check here.
    if (m_state.selectedRow >= 0 && m_state.selectedRow < static_cast<int>(maps.size()))
        m_services.children.ImageMapInfo(*maps[static_cast<size_t>(m_state.selectedRow)]);
    FillList();
}

void ImageMapsPresenter::OnDelete()
{
    auto& maps = m_working.GetMapList();
    if (m_state.selectedRow >= 0 && m_state.selectedRow < static_cast<int>(maps.size()))
        maps.erase(maps.begin() + m_state.selectedRow);
    FillList();
}

OkAnswer ImageMapsPresenter::OnOk()
{
    // The caller's package changes only here; without OK the adds, edits and deletes are dropped
    // together.
    m_package = m_working;
    return OkAnswer::Accept;
}

// ---- IMAP Image Info Dialog ------------------------------------------------------------

const std::vector<std::string>& ImageMapInfoPresenter::ImageIds()
{
    // State::imageId is a position in this list, so reordering it changes which id a position
    // stands for. TIMH is not among the ids.
    static const std::vector<std::string> ids = {"TIM1", "TIM2", "TIM3", "TIM4", "TIMA", "TIMB", "TIMC", "TIMD",
                                                 "TIME", "TIMF", "TIMG", "TIMI", "TIMJ", "TIMK", "TIML", "TIMM",
                                                 "TIMN", "TIMO", "TIMP", "TIMQ", "TIMR", "TIMS", "TIMT", "TIMU"};
    return ids;
}

const std::vector<ImageMapInfoPresenter::TypeEntry>& ImageMapInfoPresenter::ImageTypes()
{
    static const std::vector<TypeEntry> types = [] {
        std::vector<TypeEntry> all = {
            {"PRIMARYIMAGE ", 0}, {"RECOVERYIMAGE", 1}, {"CPIMAGE", 2}, {"PPSETINGIMAG", 3}};
        // The numbered types start at 10: k = 1 gives 10 and k = 20 gives 29. Numbers 4 to 9 have
        // no entry.
        for (int k = 1; k <= 20; ++k)
            all.push_back({"CUSTMOZIEDIMAGE_TYPE" + std::to_string(k), 9 + k});
        return all;
    }();
    return types;
}

ImageMapInfoPresenter::ImageMapInfoPresenter(EditorServices services, CImageMapInfo& entry)
    : m_services(services), m_entry(entry), m_working(entry)
{
    m_working = entry;  // the copy constructor leaves out the TIM identifier
}

void ImageMapInfoPresenter::Init()
{
    const auto& v = m_working.GetFieldValues();
    m_state.address = v[CImageMapInfo::kFlashAddressLo];
    m_state.imageIdHex = v[CImageMapInfo::kImageId];
    m_typeText = v[CImageMapInfo::kImageType];
    m_state.partition = std::to_string(CTimLib::ParseNumberCStr(v[CImageMapInfo::kPartition].c_str()));
    m_state.enable = std::atoi(v[CImageMapInfo::kEnable].c_str()) != 0;
    // The number is kept apart from the choice. One with no entry, such as 5, shows the first
    // type, but OnOk writes 5 back unless a type is chosen.
    m_typeNumber = static_cast<int>(CTimLib::ParseNumberCStr(m_typeText.c_str()));
    m_state.imageType = 0;
    for (size_t i = 0; i < ImageTypes().size(); ++i)
        if (ImageTypes()[i].number == m_typeNumber) {
            m_state.imageType = static_cast<int>(i);
            break;
        }
    m_state.imageId = -1;
    // The hex text spells four ASCII characters, 0x54494D31 being TIM1. A tag outside the list
    // leaves the choice at -1, while imageIdHex keeps the id for OnOk.
    const std::string tag = CTimLib::HexToTag(m_state.imageIdHex);
    for (size_t i = 0; i < ImageIds().size(); ++i)
        if (ImageIds()[i] == tag) {
            m_state.imageId = static_cast<int>(i);
            m_tag = tag;
            break;
        }
}

void ImageMapInfoPresenter::OnImageIdChosen(int item)
{
    if (item < 0 || item >= static_cast<int>(ImageIds().size()))
        return;
    m_state.imageId = item;
    m_tag = ImageIds()[static_cast<size_t>(item)];
    // OnOk stores this hex text and not the choice, so the two must change together.
    m_state.imageIdHex = CTimLib::TagToHex(m_tag);
}

void ImageMapInfoPresenter::OnImageTypeChosen(int item)
{
    if (item < 0 || item >= static_cast<int>(ImageTypes().size()))
        return;
    m_state.imageType = item;
    m_typeNumber = ImageTypes()[static_cast<size_t>(item)].number;
    m_typeText = ImageTypes()[static_cast<size_t>(item)].text;
}

OkAnswer ImageMapInfoPresenter::OnOk()
{
    const std::string& partition = m_state.partition;
    // Nine digits at most keep the number at 999999999 or below, which fits 32 bits and cannot
    // make stoul throw. The cast is needed because isdigit is undefined for negative char values.
    const bool digits = !partition.empty() && partition.size() <= 9 &&
                        std::all_of(partition.begin(), partition.end(),
                                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
    if (!digits) {
        m_services.prompter.Show(kNotAnInteger, {}, bhctl::BoxIcon::Warning);
        return OkAnswer::Stay;
    }
    m_working.SetFieldValue(CImageMapInfo::kImageId, m_state.imageIdHex);
    m_working.SetFieldValue(CImageMapInfo::kFlashAddressLo, m_state.address);
    // The high half stays zero: the low field already holds the whole
    // 40-bit address, as the image maps are read back.
    m_working.SetFieldValue(CImageMapInfo::kFlashAddressHi, "0x00000000");
    // A partition typed as 16 is stored as hex 10; Init turns it back into decimal.
    m_working.SetFieldValue(CImageMapInfo::kPartition,
                            CTimLib::ToHex32String(static_cast<uint32_t>(std::stoul(partition))));
    m_working.SetFieldValue(CImageMapInfo::kImageType, CTimLib::ToHex32String(static_cast<uint32_t>(m_typeNumber)));
    m_working.SetFieldValue(CImageMapInfo::kEnable, m_state.enable ? "1" : "0");
    m_entry = m_working;
    return OkAnswer::Accept;
}
