// Building and showing the rows of the image list, and the refresh of its
// DTIM and erase-only rows.
#include "burnhold/core/image_list_model.h"

#include "imagetools/base/tim_lib.h"
#include "imagetools/erd/image_maps.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

namespace imagelist {

const std::array<ColumnSpec, kColumnCount>& Columns()
{
    // Built once on the first call, so the returned reference stays valid. If kColumnCount grows
    // without a new entry here, the code still compiles and the last column has an empty title and
    // zero width.
    static const std::array<ColumnSpec, kColumnCount> columns = {{
        {"State", 25, Align::Centre},
        {"Partition", 30, Align::Centre},
        {"Tim", 30, Align::Centre},
        {"ImgID", 55, Align::Centre},
        {"Erase Size", 60, Align::Left},
        {"Flash Address", 100, Align::Centre},
        {"Load Address", 85, Align::Centre},
        {"HashAlgm", 90, Align::Centre},
        {"Size to Hash", 80, Align::Centre},
        {"ImgType", 70, Align::Centre},
        {"Img File Path", 500, Align::Left},
        {"Status", 60, Align::Left},
    }};
    return columns;
}

// Used for the 32-bit values; 0xFFFFFFFF is shown as 0xFFFF_FFFF.
std::string GroupRuleA(const std::string& text)
{
    return CTimLib::GroupHex32Text(text);
}

// Used for flash addresses when the BLF version switches on block address mode.
std::string GroupRuleB(const std::string& text)
{
    return CTimLib::GroupHex40Text(text);
}

}  // namespace imagelist

using namespace imagelist;

namespace {

const char* StatusOf(bool enabled)
{
    return enabled ? kReady : kDisable;
}

// The DTIM a map's Image_Type names: its Tim-included value and file name.
void DtimOfType(int32_t type, CImageDescription& entry, std::string& name)
{
    // The two tables run in parallel and are indexed by the type, so they must be changed
    // together. Type 2 gives Tim-included 4 and DTim.CP; type 3 gives 6, as the values skip 5.
    static const char* const kNames[] = {"DTim.Primary", "DTim.Recovery", "DTim.CP", "DTim.PPsetting"};
    static const uint32_t kTimIncluded[] = {2, 3, 4, 6};
    if (type >= 0 && type <= 3) {
        entry.SetTimIncluded(kTimIncluded[type]);
        name = kNames[type];
    } else if (type >= 10) {
        // From 10 upwards the type is itself the Tim-included value, and the file number counts
        // from 1: type 10 gives DTim.CustType1 and type 12 gives DTim.CustType3.
        entry.SetTimIncluded(static_cast<uint32_t>(type));
        name = fmt::format("DTim.CustType{}", type - 9);
    } else {
        // Negative types and 4 to 9 have no file name, and the entry keeps the Tim-included value
        // it had.
        name.clear();
    }
}

// The folder of a BLF path: everything before its last separator.
std::string FolderOf(const std::string& path)
{
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(0, cut);
}

}  // namespace

ImageListModel::ImageListModel(BlfFrameState& frame, ImageListServices services)
    : m_frame(frame), m_services(std::move(services))
{
}

ImageListModel::~ImageListModel()
{
    // Another model may have loaded into the same frame since and put itself there; its pointer
    // must survive this destructor.
    if (m_frame.view == this)
        m_frame.view = nullptr;
}

void ImageListModel::Changed() const
{
    if (m_listener)
        m_listener();
}

// Rows point at entries without owning them, so LoadImageList calls this before it empties the
// entry lists. The hit row goes too, as its index would refer to a row that no longer exists.
void ImageListModel::ClearRows()
{
    m_rows.clear();
    m_hitRow = -1;
}

// Builds the cells from the entry and keeps a pointer to it, so the entry must outlive the row.
// The kind comes from the file type, which therefore has to be set beforehand. Later changes to
// the entry do not reach the cells by themselves.
ImageListRow ImageListModel::MakeEntryRow(CImageDescription& entry) const
{
    ImageListRow row;
    row.kind = entry.GetImageFileType() == "DTIM" ? RowKind::Dtim : RowKind::Image;
    row.entry = &entry;
    row.icon = entry.GetImageEnable() ? 1 : 0;
    auto& t = row.text;
    t[kPartition] = fmt::format("{}", entry.GetPartitionNumber());
    t[kTim] = fmt::format("{}", entry.GetTimIncluded());
    t[kImgId] = entry.GetImageId();
    t[kEraseSize] = GroupRuleA(entry.GetEraseSizeText());
    // Depends on the mode that LoadImageList takes from the version text, which is why that step
    // comes before any row is made.
    t[kFlashAddress] = m_blockAddressMode ? GroupRuleB(entry.GetFlashEntryAddress())
                                          : GroupRuleA(entry.GetFlashEntryAddress());
    t[kLoadAddress] = GroupRuleA(entry.GetLoadAddress());
    t[kHashAlgm] = entry.GetHashAlgorithmId();
    // An image outside any TIM has Tim-included 0 and shows an empty cell here.
    if (entry.GetTimIncluded() >= 1)
        t[kSizeToHash] = GroupRuleA(entry.GetImageSizeToHashText());
    t[kImgType] = entry.GetImageFileType();
    t[kImgFilePath] = entry.GetImageFilePath();
    t[kStatus] = StatusOf(entry.GetImageEnable());
    return row;
}

// Gives each erase-only area an entry of its own, so that its row can be handled like an image
// row. The row also keeps a raw pointer to the area, so it must be rebuilt when the areas are
// replaced.
void ImageListModel::AppendEraseOnlyRows()
{
    for (const auto& area : m_frame.blfInfo.EraseOnlyAreas) {
        auto entry = std::make_unique<CImageDescription>();
        entry->SetFlashEntryAddress(area->FlashStartAddress);
        entry->SetImageEnable(area->Enable != 0);
        entry->SetImageFilePath("NULL");
        entry->SetImageFileType("ERASONLY");
        entry->SetImageIdTag(CTimLib::ToHex32String(0x45524153));
        entry->SetTimIncluded(0);
        entry->SetEraseSizeText(area->Size);
        ImageListRow row = MakeEntryRow(*entry);
        row.kind = RowKind::EraseOnly;
        row.area = area.get();
        row.text[kHashAlgm].clear();
        row.text[kSizeToHash].clear();
        // Overrides what MakeEntryRow wrote: these rows read as ready even when the area is off,
        // and the icon alone shows the flag.
        row.text[kStatus] = kReady;
        m_rows.push_back(std::move(row));
        // Moving the unique_ptr leaves the entry at its address, so the pointer already stored in
        // the row stays good.
        m_eraseOnlyEntries.push_back(std::move(entry));
    }
}

// Takes over the frame as its view, copies the settings and builds the rows anew. The order
// counts: the address mode before the rows, the old rows before the entries they point at, and the
// DTIM copies before the rows that show them.
void ImageListModel::LoadImageList(const std::string& blfPath)
{
    m_frame.view = this;
    m_blfFolder = FolderOf(blfPath);

    const BlfInfo& info = m_frame.blfInfo;
    m_settings.Blf_Version_Number = info.Blf_Version_Number;
    m_settings.Flash_Family = info.Flash_Family;
    m_settings.Data_Area_Size = info.Data_Area_Size;
    m_settings.Spare_Area_Size = info.Spare_Area_Size;
    m_settings.FlasherLoadAddress = info.FlasherLoadAddress;
    m_settings.OTA_Image_Split_Size = info.OTA_Image_Split_Size;
    m_settings.Flash_Block_Size = info.Flash_Block_Size;
    m_settings.FBF_Sector_Size = static_cast<uint32_t>(info.FBF_Sector_Size);
    m_settings.Max_FBF_Split_Size = info.Max_FBF_Split_Size;
    m_settings.Max_OTA_Image_Size = info.Max_OTA_Image_Size;
    m_settings.ProductionMode = static_cast<uint32_t>(info.ProductionMode);
    m_settings.Max_Upload_Split_Size = info.Max_Upload_Split_Size;
    m_settings.Flash_NandID = info.Flash_NandID;

    // The first version found decides; none leaves the mode as it was.
    static const std::pair<const char*, bool> kVersions[] = {
        {"V2.0.0", false}, {"V3.0.0", false}, {"V2.1.0", true}, {"V2.2.0", true}};
    for (const auto& [version, blockMode] : kVersions) {
        // A substring search, so other text may surround the version. A number containing V2.1.0
        // turns block address mode on, and one containing V3.0.0 turns it off.
        if (info.Blf_Version_Number.find(version) != std::string::npos) {
            m_blockAddressMode = blockMode;
            break;
        }
    }

    ClearRows();
    m_dtimEntries.clear();
    m_eraseOnlyEntries.clear();
    ImageList& images = m_frame.timDescriptor.GetImageList();
    for (const auto& image : images) {
        // Remembered for FillDtimEntry, which gives every DTIM built from an image map the hash
        // algorithm of the TIMH.
        if (image->GetImageId() == "TIMH")
            m_timhHashAlgorithm = image->GetHashAlgorithmId();
        if (image->GetImageFileType() == "DTIM") {
            // DTIM images are copied because the refresh rewrites and deletes these entries, which
            // must not alter the descriptor's image list.
            auto copy = std::make_unique<CImageDescription>();
            *copy = *image;
            m_dtimEntries.push_back(std::move(copy));
        }
    }

    m_imageCount = static_cast<int>(images.size());
    m_enabledCount = 0;
    // Two passes put the DTIM rows after the other images: a list of A, DTIM, B is shown as A, B,
    // DTIM. Erase-only rows follow and are not part of either count.
    for (const auto& image : images) {
        if (image->GetImageFileType() == "DTIM")
            continue;
        m_rows.push_back(MakeEntryRow(*image));
        if (image->GetImageEnable())
            ++m_enabledCount;
    }
    for (const auto& entry : m_dtimEntries) {
        m_rows.push_back(MakeEntryRow(*entry));
        if (entry->GetImageEnable())
            ++m_enabledCount;
    }
    AppendEraseOnlyRows();
    ApplyListColours();
    Changed();
}

// Fills an entry from one image map, whose values must reach as far as the field indices used
// here. The file name is derived from the type: with the folder C:/blf, type 0 gives
// C:/blf/DTim.Primary. LoadImageList has to run first, since it sets the folder and the hash
// algorithm.
void ImageListModel::FillDtimEntry(CImageDescription& entry, const std::vector<std::string>& values) const
{
    entry.SetImageIdTag(values[CImageMapInfo::kImageId]);
    entry.SetTimFlashEntryAddress(values[CImageMapInfo::kFlashAddressLo]);
    entry.SetFlashEntryAddress(values[CImageMapInfo::kFlashAddressLo]);
    std::string name;
    DtimOfType(static_cast<int32_t>(CTimLib::ParseNumber(values[CImageMapInfo::kImageType])), entry, name);
    // Text that does not start with a number parses as 0, so it leaves the DTIM disabled.
    entry.SetImageEnable(std::strtol(values[CImageMapInfo::kEnable].c_str(), nullptr, 10) == 1);
    entry.SetImageFilePath(m_blfFolder + "/" + name);
    entry.SetImageFileType("DTIM");
    entry.SetImageSizeToHashText("0xFFFFFFFF");
    entry.SetPartitionNumber(CTimLib::ParseNumber(values[CImageMapInfo::kPartition]));
    entry.SetHashAlgorithmId(m_timhHashAlgorithm);
    entry.SetLoadAddress("0xFFFFFFFF");
}

// A DTIM row as the refresh writes it: whatever the Tim-included value and
// the enable flag, 0xFFFF_FFFF to hash and "Ready".
void ImageListModel::WriteDtimRow(ImageListRow& row) const
{
    // Expects FillDtimEntry to have run, because the DTIM kind is taken from the file type it
    // sets. The entry pointer is carried over into the fresh row.
    ImageListRow fresh = MakeEntryRow(*row.entry);
    fresh.text[kSizeToHash] = GroupRuleA("0xFFFFFFFF");
    fresh.text[kStatus] = kReady;
    row = std::move(fresh);
}

// Takes out the row but not its entry. The hit row keeps pointing at the same item: with a hit on
// row 5, removing row 3 makes it 4, and removing row 5 itself clears it.
void ImageListModel::RemoveRow(int row)
{
    m_rows.erase(m_rows.begin() + row);
    if (m_hitRow == row)
        m_hitRow = -1;
    else if (m_hitRow > row)
        --m_hitRow;
}

void ImageListModel::DestroyIfOwned(Entries& entries, CImageDescription* entry)
{
    // Compares addresses, so an entry that this list does not own is left alone.
    std::erase_if(entries, [entry](const std::unique_ptr<CImageDescription>& owned) { return owned.get() == entry; });
}

// Brings the DTIM rows in line with the image maps of the BLF's descriptor, and does nothing
// unless those maps are flagged as changed. Existing rows are reused by position, not matched by
// tag, so an entry may come to describe a different DTIM.
void ImageListModel::RefreshDtimItems()
{
    const CTimDescriptor& source = *m_frame.blfInfo.TimDescriptor;
    const CExtendedReservedData& erd = source.GetExtendedReservedData();
    if (!erd.IsImageMapsChanged())
        return;

    std::vector<const CImageMaps*> packages;
    for (const auto& package : erd.Packages)
        if (package->GetErdType() == static_cast<int>(ErdPackageType::ImageMaps))
            packages.push_back(static_cast<const CImageMaps*>(package.get()));

    if (m_dtimEntries.empty()) {
        for (const CImageMaps* maps : packages) {
            for (const auto& map : maps->GetMapList()) {
                auto entry = std::make_unique<CImageDescription>();
                FillDtimEntry(*entry, map->GetFieldValues());
                ImageListRow row;
                row.entry = entry.get();
                WriteDtimRow(row);
                m_rows.push_back(std::move(row));
                m_dtimEntries.push_back(std::move(entry));
            }
        }
        Changed();
        return;
    }

    // The indices are collected up front and remain right during the loop, because new rows are
    // inserted only after every existing DTIM row has been written.
    std::vector<int> dtimRows;
    for (int row = 0; row < RowCount(); ++row)
        if (m_rows[static_cast<size_t>(row)].kind == RowKind::Dtim)
            dtimRows.push_back(row);

    // Every map, over all image-maps packages in order, fills the DTIM row
    // of its position; maps beyond the rows get new rows after the last
    // one written. Rows beyond the maps go, with the entries they showed.
    size_t written = 0;
    // Chosen so that adding one gives the next insert position. DTIM rows 4 and 5 with three maps
    // are rewritten, and the third map goes in at 6. Without DTIM rows the first insert lands at
    // the end of the list.
    int lastWritten = dtimRows.empty() ? RowCount() - 1 : dtimRows.front() - 1;
    for (const CImageMaps* maps : packages) {
        for (const auto& map : maps->GetMapList()) {
            if (written < dtimRows.size()) {
                ImageListRow& row = m_rows[static_cast<size_t>(dtimRows[written])];
                FillDtimEntry(*row.entry, map->GetFieldValues());
                WriteDtimRow(row);
                lastWritten = dtimRows[written];
            } else {
                auto entry = std::make_unique<CImageDescription>();
                FillDtimEntry(*entry, map->GetFieldValues());
                ImageListRow row;
                row.entry = entry.get();
                WriteDtimRow(row);
                lastWritten += 1;
                m_rows.insert(m_rows.begin() + lastWritten, std::move(row));
                // A hit at or behind the insert position has moved down by one.
                if (m_hitRow >= lastWritten)
                    ++m_hitRow;
                m_dtimEntries.push_back(std::move(entry));
            }
            ++written;
        }
    }
    if (written < dtimRows.size()) {
        // Runs from the back so that the smaller indices stay valid. With DTIM rows 4, 5 and 6 and
        // one map, row 6 goes first, then row 5.
        for (size_t k = dtimRows.size(); k-- > written;) {
            // Fetched before the row disappears; the entry is destroyed last, so no row is left
            // pointing at it.
            CImageDescription* entry = m_rows[static_cast<size_t>(dtimRows[k])].entry;
            RemoveRow(dtimRows[k]);
            DestroyIfOwned(m_dtimEntries, entry);
        }
        ApplyListColours();
    }
    Changed();
}

// Drops the rows before the entries they point at, then reads the areas again. A hit that now lies
// past the end is cleared.
void ImageListModel::RebuildEraseOnlyRows()
{
    std::erase_if(m_rows, [](const ImageListRow& row) { return row.kind == RowKind::EraseOnly; });
    if (m_hitRow >= RowCount())
        m_hitRow = -1;
    m_eraseOnlyEntries.clear();
    AppendEraseOnlyRows();
    Changed();
}

// Every image with a Tim-included value of 2 or more, except 5, needs a DTIM entry with the same
// value. An image with 3 fails if the entries have only 2 and 4. The first mismatch shows the
// message and ends the check, so the user sees one warning at most.
bool ImageListModel::CheckDtimTimIncluded()
{
    for (const auto& image : m_frame.timDescriptor.GetImageList()) {
        const uint32_t tim = image->GetTimIncluded();
        if (tim < 2 || tim == 5)
            continue;
        const bool covered = std::any_of(m_dtimEntries.begin(), m_dtimEntries.end(),
                                         [tim](const auto& entry) { return entry->GetTimIncluded() == tim; });
        if (!covered) {
            m_services.prompter.Show("Please check your setting about your timinclude property in current blf, it "
                                     "is mismatch with DTIM settings",
                                     {}, bhctl::BoxIcon::Warning);
            return false;
        }
    }
    return true;
}

// Sets no colours itself; its whole effect is to mark the document as modified, if that service is
// present.
void ImageListModel::ApplyListColours()
{
    if (m_services.markModified)
        m_services.markModified();
}

// Compares the cell text rather than the entry, and returns the first match or -1. ApplyStatusMode
// uses it to find the RND row.
int ImageListModel::FindRowByImageType(const std::string& type) const
{
    for (int row = 0; row < RowCount(); ++row)
        if (m_rows[static_cast<size_t>(row)].text[kImgType] == type)
            return row;
    return -1;
}

// Changes the icon alone; the entry, the status text and the counter keep their values. An index
// outside the list is ignored without notifying the listener.
void ImageListModel::SetRowIcon(int row, int icon)
{
    if (row < 0 || row >= RowCount())
        return;
    m_rows[static_cast<size_t>(row)].icon = icon;
    Changed();
}

// Records where the mouse is for the following OnLeftButtonDown. A row outside the list is stored
// as -1, which makes that click do nothing, whatever the flags are.
void ImageListModel::SetHit(int row, unsigned flags)
{
    m_hitRow = row >= 0 && row < RowCount() ? row : -1;
    m_hitFlags = flags;
}
