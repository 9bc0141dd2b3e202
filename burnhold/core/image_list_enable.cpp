// Switching the image list's rows on and off: the click on a row's check
// box, Check All Images, the re-enabling after debug mode, enabling by
// image id and the reliable-data row's device mode.
#include "burnhold/core/image_list_model.h"

#include "imagetools/erd/image_maps.h"

#include "imagetools/base/text_utils.h"

#include <fmt/format.h>

#include <filesystem>

using namespace imagelist;

namespace {

// TIMH and the OBM boot image go together.
bool TimhLike(const CImageDescription& entry)
{
    // The TIMH id must match exactly, while for OBM it is enough that the id contains those
    // letters.
    return entry.GetImageId() == "TIMH" || Contains(entry.GetImageId(), "OBM");
}

// An image of a TIM other than the TIM header itself.
bool TimNamed(const CImageDescription& entry)
{
    // Any id containing TIM passes except the exact id TIMH, so "DTIM1" would count and "TIMH"
    // would not.
    return Contains(entry.GetImageId(), "TIM") && entry.GetImageId() != "TIMH";
}

}  // namespace

bool ImageListModel::MissingFile(const std::string& path) const
{
    // The error_code overload does not throw. A lookup that fails gives false from exists, so an
    // unreadable path counts as a missing file, and so does an empty one.
    std::error_code error;
    return !std::filesystem::exists(path, error);
}

// Decides how strict the check boxes are. On a restricted platform DisableClicked may ask or
// refuse, and EnableClicked skips both the DTIM tag and the search for missing sibling files.
// Types 3, 6 and 12 are restricted whatever Trusted says; type 15 is restricted until Trusted is
// set.
bool ImageListModel::IsRestrictedPlatform() const
{
    const int type = m_frame.blfInfo.PlatformType;
    return type == 3 || type == 6 || type == 12 || (type == 15 && !m_frame.blfInfo.Trusted);
}

// Finds the row that has to be switched together with this one, or -1 when the row stands alone.
// The first row in list order with a different id that also passes TimhLike wins. The index is not
// checked, so the caller must pass a valid row.
int ImageListModel::PartnerRow(int row) const
{
    const CImageDescription& entry = *m_rows[static_cast<size_t>(row)].entry;
    if (!TimhLike(entry))
        return -1;
    for (int other = 0; other < RowCount(); ++other) {
        const CImageDescription& candidate = *m_rows[static_cast<size_t>(other)].entry;
        if (candidate.GetImageId() != entry.GetImageId() && TimhLike(candidate))
            return other;
    }
    return -1;
}

// Picks the id tag that LinkDtimRow later looks up in the image maps. In debug mode the first row
// with the same Tim-included value and a TIM name decides, whatever its partition. Otherwise the
// whole list is walked and a later match overwrites an earlier one, so row order matters. The tag
// stays empty if nothing matches.
std::string ImageListModel::DtimTag(int row) const
{
    const CImageDescription& entry = *m_rows[static_cast<size_t>(row)].entry;
    std::string tag;
    if (m_services.mainFrame.DebugMode()) {
        for (const ImageListRow& other : m_rows) {
            if (other.entry->GetTimIncluded() == entry.GetTimIncluded() && TimNamed(*other.entry))
                return other.entry->GetImageIdTag();
        }
        return tag;
    }
    for (int other = 0; other < RowCount(); ++other) {
        const CImageDescription& candidate = *m_rows[static_cast<size_t>(other)].entry;
        if (Contains(entry.GetImageId(), "TIM") && candidate.GetImageId() != "TIMH")
            tag = entry.GetImageIdTag();
        if (other != row && candidate.GetTimIncluded() == entry.GetTimIncluded() &&
            candidate.GetPartitionNumber() == entry.GetPartitionNumber() && TimNamed(candidate))
            tag = candidate.GetImageIdTag();
    }
    return tag;
}

// Keeps the entry, the status text and the icon in step. With count set, the counter moves by one
// even if the row already had that state, so such callers must first check that the state really
// changes.
void ImageListModel::SetRowEnabled(ImageListRow& row, bool enable, bool count)
{
    row.entry->SetImageEnable(enable);
    row.text[kStatus] = enable ? kReady : kDisable;
    row.icon = enable ? 1 : 0;
    if (count)
        m_enabledCount += enable ? 1 : -1;
}

// Acts on the row and flags that SetHit stored. The result is true for a click that was ignored
// and for a switch whose DTIM link held; it is false for an erase-only row, a refused switch or a
// DTIM that was not found.
bool ImageListModel::OnLeftButtonDown()
{
    const int r = m_hitRow;
    if (r < 0 || r >= RowCount() || (m_hitFlags & kHitOnIcon) == 0 || m_services.mainFrame.DownloadRunning())
        return true;
    ImageListRow& row = m_rows[static_cast<size_t>(r)];
    if (row.kind == RowKind::EraseOnly) {
        ToggleEraseOnlyRow(row);
        return false;
    }

    const int partner = PartnerRow(r);
    std::string tag;
    const bool switched = row.entry->GetImageEnable() ? DisableClicked(r, partner, tag) : EnableClicked(r, partner, tag);
    if (!switched)
        return false;
    m_services.markModified();
    if (m_services.noteChanged)
        m_services.noteChanged();
    // Has to follow the switch, because LinkDtimRow copies the row's new enable state to the DTIM.
    // If the link fails, the row stays switched and the user gets a warning.
    const bool linked = LinkDtimRow(*row.entry, tag);
    Changed();
    if (!linked)
        m_services.prompter.Show("This DTIM Image can NOT be found in reserved package!", {}, bhctl::BoxIcon::Warning);
    return linked;
}

void ImageListModel::ToggleEraseOnlyRow(ImageListRow& row)
{
    const bool enable = !row.entry->GetImageEnable();
    row.entry->SetImageEnable(enable);
    row.icon = enable ? 1 : 0;
    // The flag also goes into the area itself, from which AppendEraseOnlyRows reads it, so the
    // choice survives a rebuild of these rows.
    if (row.area != nullptr)
        row.area->Enable = enable ? 1 : 0;
    // Not a mark of the document, but the BLF would be written with it.
    if (m_services.noteChanged)
        m_services.noteChanged();
    Changed();
}

// Returns false, with no row touched, when the user declines or the row may not be disabled.
// Outside debug mode, a Tim-included row on platform type 3 is handled so: TIMH or OBM needs a
// Yes, and another image needs an erase size. Rows with Tim-included 0, and platform type 1, go
// straight to the switch.
bool ImageListModel::DisableClicked(int r, int partner, std::string& tag)
{
    ImageListRow& row = m_rows[static_cast<size_t>(r)];
    const CImageDescription& entry = *row.entry;
    if (entry.GetTimIncluded() >= 1 && m_frame.blfInfo.PlatformType != 1) {
        if (!IsRestrictedPlatform()) {
            tag = DtimTag(r);
        } else if (!m_services.mainFrame.DebugMode()) {
            if (TimhLike(entry)) {
                if (m_services.prompter.Ask("Do you really want to disable TIMH and OBM?", {}, bhctl::BoxIcon::Warning,
                                            false) != bhctl::BoxAnswer::Yes)
                    return false;
            } else if (entry.GetEraseSizeText().empty()) {
                m_services.prompter.Show(
                    "this item can't be disable because it is included in Tim but not set erase size", {},
                    bhctl::BoxIcon::Warning);
                return false;
            }
        }
    }
    SetRowEnabled(row, false, true);
    // The partner is switched off only if it is still on; otherwise the counter would drop twice
    // for one row.
    if (partner >= 0 && m_rows[static_cast<size_t>(partner)].entry->GetImageEnable())
        SetRowEnabled(m_rows[static_cast<size_t>(partner)], false, true);
    return true;
}

bool ImageListModel::EnableClicked(int r, int partner, std::string& tag)
{
    ImageListRow& row = m_rows[static_cast<size_t>(r)];
    const CImageDescription& entry = *row.entry;
    auto refuse = [this](const std::string& path) {
        m_services.prompter.Show(fmt::format("{} is not exist\n", path), {}, bhctl::BoxIcon::Warning);
    };
    // Both file checks come before the first SetRowEnabled, so a refusal leaves the rows and the
    // counter as they were.
    if (entry.GetImageId() != "TIMH" && MissingFile(row.text[kImgFilePath])) {
        refuse(row.text[kImgFilePath]);
        return false;
    }
    if (partner >= 0 && MissingFile(m_rows[static_cast<size_t>(partner)].text[kImgFilePath])) {
        refuse(m_rows[static_cast<size_t>(partner)].text[kImgFilePath]);
        return false;
    }
    if (!IsRestrictedPlatform() && entry.GetTimIncluded() >= 1) {
        tag = DtimTag(r);
        // The other images of the same TIM: each missing file is named,
        // and the row is enabled all the same.
        if (!m_services.mainFrame.DebugMode()) {
            for (int other = 0; other < RowCount(); ++other) {
                const CImageDescription& x = *m_rows[static_cast<size_t>(other)].entry;
                if (other != r && x.GetTimIncluded() == entry.GetTimIncluded() &&
                    x.GetPartitionNumber() == entry.GetPartitionNumber() && x.GetImageId() != "TIMH" &&
                    MissingFile(x.GetImageFilePath()))
                    refuse(x.GetImageFilePath());
            }
        }
    }
    SetRowEnabled(row, true, true);
    if (partner >= 0 && !m_rows[static_cast<size_t>(partner)].entry->GetImageEnable())
        SetRowEnabled(m_rows[static_cast<size_t>(partner)], true, true);
    return true;
}

// Carries the row's state over to its DTIM. Platform types below 7 and Tim-included values 0, 1
// and 5 have nothing to link and count as success. The map is changed first, and if no map has the
// tag, no DTIM row is switched.
bool ImageListModel::LinkDtimRow(const CImageDescription& entry, const std::string& tag)
{
    const uint32_t tim = entry.GetTimIncluded();
    if (m_frame.blfInfo.PlatformType < 7 || tim < 2 || tim == 5)
        return true;
    const bool enabled = entry.GetImageEnable();
    if (!SetDtimMapEnable(tag, enabled))
        return false;
    for (ImageListRow& dtim : m_rows) {
        if (dtim.entry->GetImageIdTag() != tag)
            continue;
        // The clicked row may itself be the DTIM and already be switched; the comparison keeps it
        // from being counted a second time.
        if (dtim.entry->GetImageEnable() != enabled)
            SetRowEnabled(dtim, enabled, true);
        break;
    }
    return true;
}

bool ImageListModel::SetDtimMapEnable(const std::string& tag, bool enable)
{
    CExtendedReservedData& erd = m_frame.blfInfo.TimDescriptor->GetExtendedReservedData();
    bool matched = false;
    for (const auto& package : erd.Packages) {
        if (package->GetErdType() != static_cast<int>(ErdPackageType::ImageMaps))
            continue;
        for (const auto& map : static_cast<CImageMaps&>(*package).GetMapList()) {
            if (map->GetFieldValues()[CImageMapInfo::kImageId] == tag) {
                // Stored as text, which FillDtimEntry parses back and compares with 1.
                map->GetFieldValues()[CImageMapInfo::kEnable] = enable ? "1" : "0";
                matched = true;
                break;
            }
        }
        break;
    }
    // The frame's own descriptor receives the same reserved data, so that both descriptors agree
    // on the enable flags.
    m_frame.timDescriptor.GetExtendedReservedData() = erd;
    return matched;
}

// Enables rows by whether their file exists, not by their former state. The counter starts from
// zero and SetRowEnabled is told not to count, since steps of one from unknown earlier states
// would drift: five rows with three files found give 3.
void ImageListModel::CheckAllImages()
{
    m_enabledCount = 0;
    for (ImageListRow& row : m_rows) {
        const bool exists = !MissingFile(row.entry->GetImageFilePath());
        SetRowEnabled(row, exists, false);
        if (exists)
            ++m_enabledCount;
    }
    m_services.markModified();
    if (m_services.noteChanged)
        m_services.noteChanged();
    Changed();
}

// Switches on the disabled rows with a Tim-included value of 1 or more, without looking for their
// files. Rows already on are skipped to keep the counter right, and noteChanged runs once after
// the loop rather than per row.
void ImageListModel::EnableTimIncludedImages()
{
    bool any = false;
    for (ImageListRow& row : m_rows) {
        if (row.entry->GetTimIncluded() >= 1 && !row.entry->GetImageEnable()) {
            SetRowEnabled(row, true, true);
            m_services.markModified();
            any = true;
        }
    }
    if (any && m_services.noteChanged)
        m_services.noteChanged();
    Changed();
}

// Goes through the whole list, so several rows sharing the id are all switched. The result is true
// even when no row has the id.
bool ImageListModel::SetImageEnableById(const std::string& id, bool enable)
{
    for (ImageListRow& row : m_rows) {
        if (row.entry->GetImageId() != id)
            continue;
        row.entry->SetImageEnable(enable);
        row.icon = enable ? 1 : 0;
        m_enabledCount += enable ? 1 : -1;
        row.text[kStatus] = enable ? kReady : kDisable;
    }
    m_services.markModified();
    if (m_services.noteChanged)
        m_services.noteChanged();
    Changed();
    return true;
}

// Changes what the RND row shows, while the entry's enable flag and the counter stay as they are.
// With a single device, a row whose icon is on is checked against the disk and becomes ready or
// not existing; a row whose icon is off is shown as disabled.
void ImageListModel::ApplyStatusMode(bool multipleDevices)
{
    const int found = FindRowByImageType("RND");
    if (found < 0)
        return;
    ImageListRow& row = m_rows[static_cast<size_t>(found)];
    if (multipleDevices) {
        row.text[kStatus] = kDisable;
        row.icon = 0;
    } else if (row.icon == 1) {
        const bool exists = !MissingFile(row.text[kImgFilePath]);
        row.text[kStatus] = exists ? kReady : kNotExist;
        row.icon = exists ? 1 : 0;
    } else {
        row.text[kStatus] = kDisable;
        row.icon = 0;
    }
    m_services.markModified();
    Changed();
}
