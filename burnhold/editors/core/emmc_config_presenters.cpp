/*
 * Lets the user change a BLF's eMMC configurations directly in the caller's objects, with a deep
 * copy taken at construction for Cancel to restore. The list presenter hands one entry, together
 * with the whole list, to a child dialog and takes Ok as the sign to keep a new entry or note a
 * change. The single-size presenter works out from the list it is given which sizes are still
 * free, and writes the chosen one on OK. Row numbers index the underlying lists, so the handlers
 * that add, edit or delete refill the rows afterwards.
 */
#include "burnhold/editors/core/emmc_config_presenters.h"

#include "imagetools/base/text_utils.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>

namespace {

constexpr int kGbShift = 30;

// Whole gigabytes in a size text, rounded down: 0x200000000 >> 30 gives 8, and a size under 1 GB
// gives 0. Parsing works on a copy, so the caller's text stays as it was.
int GbOf(const std::string& sizeText)
{
    std::string copy = sizeText;
    return static_cast<int>(StringToUInt64(copy) >> kGbShift);
}

}  // namespace

// The entries are held by unique_ptr, so the vector cannot simply be copied: each entry gets a new
// object, in the same order, and its images go through CopyImages.
EmmcLists CopyEmmcLists(const EmmcLists& lists)
{
    EmmcLists copy;
    for (const auto& entry : lists) {
        auto added = std::make_unique<EmmcImageList>();
        added->EmmcSize = entry->EmmcSize;
        added->Images = CopyImages(entry->Images);
        copy.push_back(std::move(added));
    }
    return copy;
}

// ---- The list of configurations ---------------------------------------------

MutlipleEmmcCfgPresenter::MutlipleEmmcCfgPresenter(EditorServices services, EmmcLists& lists,
                                                   std::vector<std::string> choices)
    : m_services(services), m_lists(lists), m_choices(std::move(choices)), m_backup(CopyEmmcLists(lists))
{
}

void MutlipleEmmcCfgPresenter::Refill()
{
    m_state.rows.clear();
    for (const auto& entry : m_lists) {
        std::string ids;
        std::string names;
        for (const auto& image : entry->Images) {
            ids += image->GetImageId() + ";";
            names += FileNameOf(image->GetImageFilePath()) + ";";
        }
        m_state.rows.push_back({fmt::format("{} GB", GbOf(entry->EmmcSize)), ids, names});
    }
    // Selected() tests against m_lists, which has one row per entry here, so a selection past the
    // end is dropped.
    if (!Selected())
        m_state.selectedRow = -1;
}

void MutlipleEmmcCfgPresenter::Init()
{
    m_state.selectedRow = -1;
    Refill();
}

void MutlipleEmmcCfgPresenter::OnAdd()
{
    // The new entry stays outside m_lists while the child runs; without Ok it is destroyed on
    // return and the list is unchanged.
    auto entry = std::make_unique<EmmcImageList>();
    if (m_services.children.EmmcImageConfig(*entry, m_lists, m_choices) != DialogResult::Ok)
        return;
    m_lists.push_back(std::move(entry));
    m_modified = true;
    Refill();
}

void MutlipleEmmcCfgPresenter::OnEdit()
{
    if (!Selected())
        return;
    // The child gets the entry itself, not a copy, so there is nothing to write back after Ok.
    if (m_services.children.EmmcImageConfig(*m_lists[static_cast<size_t>(m_state.selectedRow)], m_lists,
                                            m_choices) != DialogResult::Ok)
        return;
    m_modified = true;
    Refill();
}

void MutlipleEmmcCfgPresenter::OnDelete()
{
    if (!Selected())
        return;
    const auto at = m_lists.begin() + m_state.selectedRow;
    const std::string question = fmt::sprintf("Are you sure to delelte %d GB eMMC config?", GbOf((*at)->EmmcSize));
    if (m_services.prompter.Ask(question, {}, bhctl::BoxIcon::Warning, false) != bhctl::BoxAnswer::Yes)
        return;
    m_lists.erase(at);
    m_modified = true;
    m_state.selectedRow = -1;
    Refill();
}

// Restoring replaces every entry with a new object, so pointers to the old entries end here.
// Without a modification the list is left alone and they stay valid.
void MutlipleEmmcCfgPresenter::OnCancel()
{
    if (m_modified)
        m_lists = CopyEmmcLists(m_backup);
}

// ---- One size configuration -------------------------------------------------

const std::vector<int>& EmmcImgListPresenter::SizesInGb()
{
    static const std::vector<int> sizes = {1, 2, 4, 6, 8, 16, 32, 64, 128, 256};
    return sizes;
}

// The image list is built from m_choices, not from the parameter, which has been moved from by
// then; this relies on m_choices being declared before m_list.
EmmcImgListPresenter::EmmcImgListPresenter(EditorServices services, EmmcImageList& entry, const EmmcLists& lists,
                                           std::vector<std::string> choices)
    : m_services(services), m_entry(entry), m_lists(lists), m_choices(std::move(choices)),
      m_list(services, entry.Images, m_choices)
{
    m_backup.EmmcSize = entry.EmmcSize;
    m_backup.Images = CopyImages(entry.Images);
}

void EmmcImgListPresenter::Init()
{
    State& s = m_state;
    const bool withImages = !m_entry.Images.empty();
    s.offeredGb.clear();
    for (const int gb : SizesInGb()) {
        // Widened before the shift: 4 << 30 would already overflow a 32-bit int.
        const uint64_t bytes = uint64_t(gb) << kGbShift;
        // A size another configuration uses is not offered; an edited
        // configuration with images keeps its own.
        const bool taken = std::any_of(m_lists.begin(), m_lists.end(), [&](const auto& other) {
            std::string text = other->EmmcSize;
            return StringToUInt64(text) == bytes && !(other.get() == &m_entry && withImages);
        });
        if (!taken)
            s.offeredGb.push_back(gb);
    }
    s.sizeIndex = s.offeredGb.empty() ? -1 : 0;
    if (withImages) {
        // Example: an 8 GB entry with images beside a 16 GB one is offered 1, 2, 4, 6, 8, 32 and
        // up, so its index is 4. A size outside the offer gives -1, which OnOk refuses.
        const int own = GbOf(m_entry.EmmcSize);
        const auto at = std::find(s.offeredGb.begin(), s.offeredGb.end(), own);
        s.sizeIndex = at == s.offeredGb.end() ? -1 : static_cast<int>(at - s.offeredGb.begin());
        s.title = fmt::format("{} GB eMMC Configuration Dialog", own);
    } else {
        s.title = "Add eMMC Configuration Dialog";
    }
    Refill();
}

void EmmcImgListPresenter::OnAddImage()
{
    m_list.Add();
    Refill();
}

void EmmcImgListPresenter::OnEditImage()
{
    m_list.Edit(m_state.selectedRow);
    Refill();
}

void EmmcImgListPresenter::OnDeleteImage()
{
    m_list.Delete(m_state.selectedRow);
    m_state.selectedRow = -1;
    Refill();
}

OkAnswer EmmcImgListPresenter::OnOk()
{
    const State& s = m_state;
    if (m_entry.Images.empty()) {
        m_services.prompter.Show("Please add image file list!", {}, bhctl::BoxIcon::Warning);
        return OkAnswer::Stay;
    }
    // With every size in use, or a size of the BLF none of the ten, nothing
    // is chosen: the configuration needs one of the ten.
    if (s.sizeIndex < 0 || s.sizeIndex >= static_cast<int>(s.offeredGb.size())) {
        m_services.prompter.Show(kNoSizeChosen, {}, bhctl::BoxIcon::Warning);
        return OkAnswer::Stay;
    }
    // The index counts within offeredGb, not SizesInGb(), as taken sizes are left out there.
    // Choosing 8 stores the text of 8 << 30, that is 0x200000000.
    m_entry.EmmcSize = CTimLib::ToHex40String(uint64_t(s.offeredGb[static_cast<size_t>(s.sizeIndex)]) << kGbShift);
    return OkAnswer::Accept;
}

// Size and images are edited separately, so both are put back. The images are copied again, which
// leaves the backup whole.
void EmmcImgListPresenter::OnCancel()
{
    m_entry.EmmcSize = m_backup.EmmcSize;
    m_entry.Images = CopyImages(m_backup.Images);
}
