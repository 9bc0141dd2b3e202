// The image list's editing commands: Add, Modify, Delete, the moves, the
// sort by flash address and the property dialogs; the context menu and
// the command updates.
#include "burnhold/core/image_list_model.h"

#include "imagetools/base/text_utils.h"

#include <fmt/format.h>

#include <utility>

using namespace imagelist;

namespace {

// Addresses are compared as numbers; as text "100000" would go before "20000".
uint64_t FlashAddressOf(const CImageDescription& image)
{
    std::string text = image.GetFlashEntryAddress();
    return StringToUInt64(text);
}

// Stable merge sort that only asks whether a goes before b, taking the
// left element unless the right one goes before it. The order rule may
// answer yes both ways for some pairs, so it cannot be handed to a sort
// that needs a strict weak ordering.
template <class T, class Before>
void MergeSort(std::vector<T>& items, Before before)
{
    // Fewer than two elements are already in order; this ends the recursion.
    if (items.size() < 2)
        return;
    // Moving the halves out leaves `items` at its full size with emptied slots, which the merge
    // below fills again from the front. Five elements split into two and three.
    std::vector<T> left(std::make_move_iterator(items.begin()),
                        std::make_move_iterator(items.begin() + static_cast<long>(items.size() / 2)));
    std::vector<T> right(std::make_move_iterator(items.begin() + static_cast<long>(items.size() / 2)),
                         std::make_move_iterator(items.end()));
    MergeSort(left, before);
    MergeSort(right, before);
    size_t l = 0;
    size_t r = 0;
    size_t out = 0;
    while (l < left.size() && r < right.size()) {
        // The right element is taken only when it goes before the left one, so equal elements keep
        // their order.
        if (before(*right[r], *left[l]))
            items[out++] = std::move(right[r++]);
        else
            items[out++] = std::move(left[l++]);
    }
    // One half is used up by now; the rest of the other is already sorted and follows as it is.
    while (l < left.size())
        items[out++] = std::move(left[l++]);
    while (r < right.size())
        items[out++] = std::move(right[r++]);
}

}  // namespace

// Picks which of the image's two flash addresses goes into the TIM. Add and Modify call it after
// the dialog, so that the TIM address follows the values just entered.
void ImageListModel::SetTimFlashEntryAddress(CImageDescription& image) const
{
    image.SetTimFlashEntryAddress(m_blockAddressMode ? image.GetFlashEntryBlockAddress()
                                                     : image.GetFlashEntryAddress());
}

// Guards the rows that other dialogs manage. True means the user has been told and the caller must
// leave the row alone; each caller passes texts that fit its own command.
bool ImageListModel::RefuseKind(const ImageListRow& row, const char* dtimText, const char* eraseOnlyText)
{
    if (row.kind == RowKind::Dtim) {
        m_services.prompter.Show(dtimText, {}, bhctl::BoxIcon::Warning);
        return true;
    }
    if (row.kind == RowKind::EraseOnly) {
        m_services.prompter.Show(eraseOnlyText, {}, bhctl::BoxIcon::Warning);
        return true;
    }
    return false;
}

// The menu goes by the row last hit, not by the selection. With three rows, row 0 offers only the
// move down, row 2 only the move up and row 1 both; with no row hit only Add is left, and during a
// run nothing is.
ContextMenuState ImageListModel::ContextMenu() const
{
    const bool running = m_services.mainFrame.DownloadRunning();
    const bool hit = m_hitRow >= 0;
    ContextMenuState menu;
    menu.add = !running;
    menu.modify = menu.remove = menu.checkAll = menu.sort = hit && !running;
    menu.moveUp = !running && RowCount() >= 2 && m_hitRow > 0;
    menu.moveDown = !running && RowCount() >= 2 && hit && m_hitRow != RowCount() - 1;
    return menu;
}

CommandUi ImageListModel::UpdateCommand(int id) const
{
    // State 0 is the idle state, in which a new run may be started.
    const bool idle = m_services.mainFrame.DownloadState() == 0;
    switch (id) {
    case cmd::kAdd:
    case cmd::kModify:
    case cmd::kDelete:
    case cmd::kMoveUp:
    case cmd::kMoveDown:
    case cmd::kCheckAllImages:
    case cmd::kGeneralConfiguration:
    case cmd::kTimHeaderConfiguration:
    case cmd::kEraseOnlyConfiguration:
    case cmd::kSkipBlockConfiguration:
        return {idle, false, nullptr};
    case cmd::kMultipleConfiguration: {
        // The text of this command follows the flash family, and "SPI-NAND" counts as NAND. A
        // family that is neither NAND nor eMMC turns the command off even when idle.
        const std::string& family = m_frame.blfInfo.Flash_Family;
        if (Contains(family, "NAND"))
            return {idle, false, "Multiple Nand Configuration"};
        if (Contains(family, "eMMC"))
            return {idle, false, "Multiple eMMC Configuration"};
        return {false, false, "Multiple Flash Configuration"};
    }
    case cmd::kEnableItem:
    case cmd::kSortByFlashAddress:
        return {true, false, nullptr};
    default:
        return {};
    }
}

// True means the id belongs to the image list, not that anything changed. The commands take their
// row from different places: Modify and Delete from the selection, MoveDown from the selection
// mark, and MoveUp from the row last hit.
bool ImageListModel::RunCommand(int id, int selectedRow, int selectionMark)
{
    switch (id) {
    case cmd::kAdd: Add(); return true;
    case cmd::kModify: Modify(selectedRow); return true;
    case cmd::kDelete: Delete(selectedRow); return true;
    case cmd::kMoveUp: MoveUp(); return true;
    case cmd::kMoveDown: MoveDown(selectionMark); return true;
    case cmd::kEnableItem: return true;
    case cmd::kCheckAllImages: CheckAllImages(); return true;
    case cmd::kSortByFlashAddress: SortByFlashAddress(); return true;
    case cmd::kGeneralConfiguration: GeneralConfiguration(); return true;
    case cmd::kTimHeaderConfiguration: TimHeaderConfiguration(); return true;
    case cmd::kEraseOnlyConfiguration: EraseOnlyConfiguration(); return true;
    case cmd::kSkipBlockConfiguration: SkipBlockConfiguration(); return true;
    case cmd::kMultipleConfiguration: MultipleConfiguration(); return true;
    default: return false;
    }
}

void ImageListModel::OnDoubleClick(int selectedRow)
{
    // A double click on a row's icon must not open the property dialog as well.
    if ((m_hitFlags & kHitOnIcon) != 0 && m_hitRow >= 0)
        return;
    if (m_services.mainFrame.DownloadRunning())
        return;
    // Below the last row there is nothing to modify, so the double click adds an image.
    if (m_hitRow < 0)
        Add();
    else
        Modify(selectedRow);
}

// Lets the user fill in a new image and appends it to the descriptor and to the rows. The image
// belongs to this method until AddImage takes it, so Cancel or a refused type simply drops it.
void ImageListModel::Add()
{
    auto image = std::make_unique<CImageDescription>();
    std::string sizeToHash;
    if (m_services.dialogs.EditImage("Add File Properties", m_frame, *image, sizeToHash) == DialogResult::Ok) {
        // DTIM and ERASONLY entries are made in their own dialogs, so these types are not added
        // from here.
        const std::string& type = image->GetImageFileType();
        if (type == "DTIM" || type == "ERASONLY")
            return;
        SetTimFlashEntryAddress(*image);
        image->SetImageEnable(true);
        // The reference is taken before the move, since `image` is null afterwards while the row
        // still has to be built from the entry.
        CImageDescription& entry = *image;
        m_frame.timDescriptor.AddImage(std::move(image));
        // The descriptor's links are renewed after each change of its list, here as well as in
        // Modify, Delete and the moves.
        m_frame.timDescriptor.RelinkImages();
        m_frame.timDescriptor.SetChanged(true);
        ImageListRow row = MakeEntryRow(entry);
        row.kind = RowKind::Image;
        row.icon = 1;
        row.text[kSizeToHash] = GroupRuleA(sizeToHash);
        row.text[kStatus] = kReady;
        m_rows.push_back(std::move(row));
        if (m_services.noteChanged)
            m_services.noteChanged();
    }
    ApplyListColours();
    Changed();
}

// Edits the image behind the selected row. DTIM and erase-only rows are refused before the dialog
// opens.
void ImageListModel::Modify(int selectedRow)
{
    if (selectedRow >= 0 && selectedRow < RowCount()) {
        ImageListRow& row = m_rows[static_cast<size_t>(selectedRow)];
        if (RefuseKind(row,
                       "DTIM image can't be modified, you can configure it in extended reserved data package",
                       "ERASONLY image can't be modified, you can configure it in Erase only configurations Dialog"))
            return;
        // The dialog works on a copy, so Cancel leaves the image as it was. On Ok the values are
        // assigned into the same object, and pointers to it stay valid.
        CImageDescription copy(*row.entry);
        std::string sizeToHash;
        if (m_services.dialogs.EditImage("Modify File Properties", m_frame, copy, sizeToHash) == DialogResult::Ok) {
            *row.entry = copy;
            SetTimFlashEntryAddress(*row.entry);
            m_frame.timDescriptor.RelinkImages();
            m_frame.timDescriptor.SetChanged(true);
            // MakeEntryRow builds a whole new row, so the kind and icon are saved first and put
            // back after it.
            const int icon = row.icon;
            const RowKind kind = row.kind;
            row = MakeEntryRow(*row.entry);
            row.kind = kind;
            row.icon = icon;
            row.text[kSizeToHash] = sizeToHash;
            if (m_services.noteChanged)
                m_services.noteChanged();
        }
    }
    ApplyListColours();
    Changed();
}

// Removes the selected image from both the rows and the descriptor, after a Yes. Images of the
// DTIM and erase-only kinds stay and give a message instead.
void ImageListModel::Delete(int selectedRow)
{
    if (m_services.prompter.Ask("Do you really want to delete this row?", {}, bhctl::BoxIcon::Warning, false) !=
        bhctl::BoxAnswer::Yes)
        return;
    if (selectedRow >= 0 && selectedRow < RowCount()) {
        const ImageListRow& row = m_rows[static_cast<size_t>(selectedRow)];
        if (RefuseKind(row, "DTIM image can't be deleted, you can configure it in extended reserved data package to delete",
                       "ERASONLY image can't be deleted, you can configure it in erase only dialog to delete "))
            return;
        // The pointer is copied out because `row` refers into m_rows and must not be used once
        // RemoveRow has run.
        CImageDescription* entry = row.entry;
        // The enabled count is corrected while the entry can still be read.
        if (entry->GetImageEnable())
            --m_enabledCount;
        // The row goes first; the image is destroyed when `removed` ends.
        std::unique_ptr<CImageDescription> removed;
        // The descriptor is asked to delete only an entry that its own list holds.
        const bool listed = std::any_of(m_frame.timDescriptor.GetImageList().begin(),
                                        m_frame.timDescriptor.GetImageList().end(),
                                        [entry](const auto& image) { return image.get() == entry; });
        if (listed) {
            RemoveRow(selectedRow);
            removed = m_frame.timDescriptor.DeleteImage(entry);
            m_frame.timDescriptor.RelinkImages();
            m_frame.timDescriptor.SetChanged(true);
            if (m_services.noteChanged)
                m_services.noteChanged();
        }
        --m_imageCount;
    }
    ApplyListColours();
    Changed();
}

// Swaps two rows after refreshing the moving row's icon, TIM, hash and size-to-hash cells from its
// image. Only the rows change here; the callers have already swapped the images in the descriptor.
void ImageListModel::MoveRow(int from, int to)
{
    ImageListRow& row = m_rows[static_cast<size_t>(from)];
    const CImageDescription& entry = *row.entry;
    row.icon = entry.GetImageEnable() ? 1 : 0;
    row.text[kTim] = fmt::format("{}", entry.GetTimIncluded());
    row.text[kHashAlgm] = entry.GetHashAlgorithmId();
    row.text[kSizeToHash] = GroupRuleA(CTimLib::ToHex32String(entry.GetImageSizeToHash()));
    std::swap(m_rows[static_cast<size_t>(from)], m_rows[static_cast<size_t>(to)]);
    // The hit row follows the image, so repeating MoveUp carries the same image further up.
    m_hitRow = to;
}

void ImageListModel::MoveUp()
{
    // The hit row may be left over from a longer list; an index past the end counts as no row.
    const int r = m_hitRow < RowCount() ? m_hitRow : -1;
    if (r <= 0) {
        ApplyListColours();
        return;
    }
    const ImageListRow& row = m_rows[static_cast<size_t>(r)];
    // Moving row 1 up puts it in first place, which belongs to TIMH, so only TIMH itself may take
    // that step.
    if (r == 1 && row.entry->GetImageId() != "TIMH") {
        m_services.prompter.Show("The first image must be TIMH", {}, bhctl::BoxIcon::Warning);
        return;
    }
    if (RefuseKind(row, "DTIM image can't be moved", "ERASONLY image can't be moved"))
        return;
    ImageList& images = m_frame.timDescriptor.GetImageList();
    // The image is found by address, because its index in the descriptor need not be its row
    // number. The search starts at 1 since the first image has none before it. Swapping the owning
    // pointers leaves the images where they are in memory, so the rows' entry pointers stay valid.
    for (size_t i = 1; i < images.size(); ++i) {
        if (images[i].get() == row.entry) {
            std::swap(images[i - 1], images[i]);
            break;
        }
    }
    m_frame.timDescriptor.RelinkImages();
    m_frame.timDescriptor.SetChanged(true);
    MoveRow(r, r - 1);
    if (m_services.noteChanged)
        m_services.noteChanged();
    ApplyListColours();
    Changed();
}

void ImageListModel::MoveDown(int selectionMark)
{
    if (selectionMark < 0 || selectionMark >= RowCount())
        return;
    // The mark becomes the hit row even if the move is then refused, so a following MoveUp works
    // on this same row.
    m_hitRow = selectionMark;
    const ImageListRow& row = m_rows[static_cast<size_t>(selectionMark)];
    // TIMH is refused wherever it stands, as moving it down would take it away from first place.
    if (row.entry->GetImageId() == "TIMH") {
        m_services.prompter.Show("TIMH image, if any, must be first image in list.", {}, bhctl::BoxIcon::Warning);
        return;
    }
    if (RefuseKind(row, "DTIM image can't be moved", "ERASONLY image can't be moved"))
        return;
    ImageList& images = m_frame.timDescriptor.GetImageList();
    // Writing the bound as i + 1 keeps the swap inside the list and also holds for an empty one,
    // where size() - 1 would wrap around.
    for (size_t i = 0; i + 1 < images.size(); ++i) {
        if (images[i].get() == row.entry) {
            std::swap(images[i], images[i + 1]);
            break;
        }
    }
    m_frame.timDescriptor.RelinkImages();
    m_frame.timDescriptor.SetChanged(true);
    // The last row has no row below to change places with.
    if (selectionMark + 1 < RowCount())
        MoveRow(selectionMark, selectionMark + 1);
    if (m_services.noteChanged)
        m_services.noteChanged();
    ApplyListColours();
    Changed();
}

// Sorts the images by partition and then flash address, with the partition of the TIM header in
// front, and rebuilds the rows from the result. Without a TIMH image whose TIM value is 1 there is
// no partition to start from, so nothing is sorted.
void ImageListModel::SortByFlashAddress()
{
    ImageList& images = m_frame.timDescriptor.GetImageList();
    const CImageDescription* timh = nullptr;
    for (const auto& image : images) {
        if (image->GetImageId() == "TIMH" && image->GetTimIncluded() == 1) {
            timh = image.get();
            break;
        }
    }
    if (timh == nullptr) {
        m_services.prompter.Show("TimHeader can't exist!", "error", bhctl::BoxIcon::Error);
        return;
    }
    // The number is copied before the sort, so the order rule does not look at the list while its
    // elements are being moved.
    const uint32_t timhPartition = timh->GetPartitionNumber();
    MergeSort(images, [timhPartition](const CImageDescription& a, const CImageDescription& b) {
        const bool aIn = a.GetPartitionNumber() == timhPartition;
        const bool bIn = b.GetPartitionNumber() == timhPartition;
        // With TIMH in partition 0, images at (2, 0), (0, 0x40000), (1, 0) and (0, 0), none with
        // TIM value 5, come out as (0, 0), (0, 0x40000), (1, 0), (2, 0).
        if (aIn && !bIn)
            return true;
        if (bIn && !aIn)
            return false;
        if (a.GetPartitionNumber() != b.GetPartitionNumber()) {
            // Between two other partitions an image with TIM value 5 goes first, whatever the
            // numbers. If both have 5 the rule says yes both ways round, which is the case
            // MergeSort has to cope with.
            if (a.GetTimIncluded() == 5)
                return true;
            if (b.GetTimIncluded() == 5)
                return false;
            return a.GetPartitionNumber() < b.GetPartitionNumber();
        }
        return FlashAddressOf(a) < FlashAddressOf(b);
    });

    // The rows are made anew in the sorted order. The erase-only rows take no part in the sort and
    // are appended after the images.
    ClearRows();
    m_eraseOnlyEntries.clear();
    for (const auto& image : images)
        m_rows.push_back(MakeEntryRow(*image));
    AppendEraseOnlyRows();
    if (m_services.noteChanged)
        m_services.noteChanged();
    Changed();
}

// Edits the general settings for the flash family and copies them into blfInfo. The family is read
// from m_settings, and the mode chosen from it decides both what the dialog shows and which fields
// are copied.
void ImageListModel::GeneralConfiguration()
{
    BlfInfo& info = m_frame.blfInfo;
    const std::string& family = m_settings.Flash_Family;
    int mode = -1;
    // "NAND" also matches "SPI-NAND", so mode 0 serves both families.
    if (Contains(family, "NAND"))
        mode = 0;
    else if (Contains(family, "eMMC"))
        mode = 1;
    else if (Contains(family, "SPI-NOR"))
        mode = 2;
    if (mode >= 0) {
        // The dialog edits a copy, so a cancelled dialog leaves m_settings and blfInfo alone.
        BlfSettings copy(m_settings);
        if (m_services.dialogs.GeneralConfig(mode, info.PlatformType, !info.NandImageLists.empty(), copy) ==
            DialogResult::Ok) {
            m_settings = copy;
            const BlfSettings& s = m_settings;
            info.Blf_Version_Number = s.Blf_Version_Number;
            info.Data_Area_Size = s.Data_Area_Size;
            info.Flash_Family = s.Flash_Family;
            info.Spare_Area_Size = s.Spare_Area_Size;
            info.Max_FBF_Split_Size = s.Max_FBF_Split_Size;
            // Beyond the five common fields only those that belong to the mode are copied. An eMMC
            // setup, mode 1, adds none, so the block size in blfInfo, for one, keeps its earlier
            // value.
            if (mode == 0) {
                info.Flash_NandID = s.Flash_NandID;
                info.ProductionMode = static_cast<int32_t>(s.ProductionMode);
                info.Flash_Block_Size = s.Flash_Block_Size;
                info.Max_Upload_Split_Size = s.Max_Upload_Split_Size;
                info.FlasherLoadAddress = s.FlasherLoadAddress;
                info.Max_OTA_Image_Size = s.Max_OTA_Image_Size;
                info.OTA_Image_Split_Size = s.OTA_Image_Split_Size;
            } else if (mode == 2) {
                info.Flash_Block_Size = s.Flash_Block_Size;
                info.Max_OTA_Image_Size = s.Max_OTA_Image_Size;
                info.OTA_Image_Split_Size = s.OTA_Image_Split_Size;
            }
            if (m_services.noteChanged)
                m_services.noteChanged();
        }
    }
    m_services.markModified();
}

void ImageListModel::TimHeaderConfiguration()
{
    if (m_services.dialogs.TimHeader(m_frame) != DialogResult::Ok)
        return;
    // markModified is called without a test and so must be set, while noteChanged may be empty.
    m_services.markModified();
    if (m_services.noteChanged)
        m_services.noteChanged();
}

void ImageListModel::EraseOnlyConfiguration()
{
    if (m_services.dialogs.EraseOnly(m_frame) != DialogResult::Ok)
        return;
    m_services.markModified();
    if (m_services.noteChanged)
        m_services.noteChanged();
    // The erase-only rows are derived from the frame, so they are rebuilt once the dialog has been
    // accepted.
    RebuildEraseOnlyRows();
}

void ImageListModel::SkipBlockConfiguration()
{
    if (m_services.dialogs.SkipBlock(m_frame) != DialogResult::Ok)
        return;
    m_services.markModified();
    if (m_services.noteChanged)
        m_services.noteChanged();
}

// Edits the lists for several flash parts, offering the images that may go into them. A family
// other than eMMC gets the NAND dialog; UpdateCommand turns the command off where neither fits.
void ImageListModel::MultipleConfiguration()
{
    BlfInfo& info = m_frame.blfInfo;
    const bool emmc = Contains(info.Flash_Family, "eMMC");
    std::vector<std::string> candidates;
    for (const auto& image : info.TimDescriptor->GetImageList()) {
        // Only images with TIM value 0 are offered, and for eMMC only those of partition 0: there
        // an image in partition 1 is left out, while for NAND it is offered.
        if (image->GetTimIncluded() != 0)
            continue;
        if (emmc && image->GetPartitionNumber() != 0)
            continue;
        candidates.push_back(image->GetImageId());
    }
    const DialogResult result = emmc ? m_services.dialogs.MultiEmmcConfig(info.EmmcImageLists, candidates)
                                     : m_services.dialogs.MultiNandConfig(info.NandImageLists, candidates);
    if (result != DialogResult::Ok)
        return;
    // The dialog is given blfInfo's own list, so after Ok there is nothing to copy back, only the
    // change to report.
    m_services.markModified();
    if (m_services.noteChanged)
        m_services.noteChanged();
}
