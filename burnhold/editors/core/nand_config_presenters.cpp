/*
 * Edits a two-level tree of NAND configurations, boot signature then NAND id, in the opener's own
 * lists. The list presenter flattens the tree into m_places, one pair of raw pointers per grid
 * row, and keeps rows and places in the same order. File() and Unfile() are the steps that move an
 * entry in and out of the tree, creating or dropping signature groups as needed. The single-entry
 * presenter edits one NAND id directly and hands its signature text back only on acceptance. Both
 * take deep copies when constructed, and Cancel restores from them.
 */
#include "burnhold/editors/core/nand_config_presenters.h"

#include "imagetools/base/text_utils.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <strings.h>

#include <algorithm>

namespace {

uint64_t ValueOf(const std::string& text)
{
    std::string copy = text;
    return StringToUInt64(copy);
}

std::string MbText(const std::string& sizeText)
{
    // Sizes are stored as byte counts in text: 0x10000000 shifted right by 20 gives "256 MB", and
    // anything under 1 MB shows as 0.
    return fmt::format("{} MB", static_cast<int>(ValueOf(sizeText) >> 20));
}

}  // namespace

const std::vector<NandBootSignature>& NandBootSignatureTable()
{
    static const std::vector<NandBootSignature> table = {
        {"NAND X16 Hamming", 0x4E414E04},  {"NAND X8 Hamming", 0x4E414E06},
        {"NAND X16 BCH", 0x4E414E0D},      {"NAND X8 BCH", 0x4E414E0E},
        {"NAND X16 BCH OPT1", 0x4E414E10}, {"NAND X8 BCH OPT1", 0x4E414E11},
        {"NAND X16 NO ECC", 0x4E414E12},   {"NAND X8 NO ECC", 0x4E414E13},
    };
    return table;
}

// Copies every level, because the lists own their entries through unique_ptr and a backup must not
// share objects with the lists being edited.
NandLists CopyNandLists(const NandLists& lists)
{
    NandLists copy;
    for (const auto& signature : lists) {
        auto entry = std::make_unique<NandImageList>();
        entry->NandSignValue = signature->NandSignValue;
        for (const auto& id : signature->NandIds) {
            auto idCopy = std::make_unique<NandIdImageList>();
            idCopy->NandId = id->NandId;
            idCopy->NandSize = id->NandSize;
            idCopy->Images = CopyImages(id->Images);
            entry->NandIds.push_back(std::move(idCopy));
        }
        copy.push_back(std::move(entry));
    }
    return copy;
}

// ---- The list of configurations ---------------------------------------------

MultiNandConfigPresenter::MultiNandConfigPresenter(EditorServices services, NandLists& lists,
                                                   std::vector<std::string> choices)
    : m_services(services), m_lists(lists), m_choices(std::move(choices)), m_backup(CopyNandLists(lists))
{
}

MultiNandConfigPresenter::Row MultiNandConfigPresenter::RowOf(const Place& place) const
{
    std::string ids;
    // Each id is followed by a semicolon, the last one too, so two images read "a;b;".
    for (const auto& image : place.id->Images)
        ids += image->GetImageId() + ";";
    return {place.id->NandId, place.signature->NandSignValue, MbText(place.id->NandSize), ids};
}

void MultiNandConfigPresenter::Refill()
{
    m_state.rows.clear();
    for (const Place& place : m_places)
        m_state.rows.push_back(RowOf(place));
    if (m_state.selectedRow >= static_cast<int>(m_places.size()))
        m_state.selectedRow = -1;
}

void MultiNandConfigPresenter::Init()
{
    // The places point into m_lists, so they have to be rebuilt if the lists are replaced from
    // outside.
    m_places.clear();
    for (const auto& signature : m_lists)
        for (const auto& id : signature->NandIds)
            m_places.push_back({signature.get(), id.get()});
    m_state.selectedRow = -1;
    Refill();
}

std::vector<std::string> MultiNandConfigPresenter::IdsInUse(const NandIdImageList* except) const
{
    std::vector<std::string> ids;
    // The exception is matched by id text rather than by pointer, so every entry with the same
    // text as the edited one is left out.
    for (const auto& signature : m_lists)
        for (const auto& id : signature->NandIds)
            if (except == nullptr || id->NandId != except->NandId)
                ids.push_back(id->NandId);
    return ids;
}

MultiNandConfigPresenter::Place MultiNandConfigPresenter::File(std::unique_ptr<NandIdImageList> entry,
                                                               const std::string& signature)
{
    // The raw pointer is taken before the move empties the unique_ptr; the object itself stays
    // where it is, so the pointer remains good in the returned place.
    NandIdImageList* id = entry.get();
    const uint32_t value = StringToUInt32(signature);
    for (const auto& existing : m_lists) {
        // Signatures are compared as numbers, so "0x4e414e04" joins a group stored as
        // "0x4E414E04", and the group keeps its own spelling.
        if (StringToUInt32(existing->NandSignValue) == value) {
            existing->NandIds.push_back(std::move(entry));
            return {existing.get(), id};
        }
    }
    auto added = std::make_unique<NandImageList>();
    added->NandSignValue = signature;
    added->NandIds.push_back(std::move(entry));
    m_lists.push_back(std::move(added));
    return {m_lists.back().get(), id};
}

// Takes the entry out of the tree and passes ownership to the caller. The place must still be in
// the lists, as the search result is used without a check.
std::unique_ptr<NandIdImageList> MultiNandConfigPresenter::Unfile(const Place& place)
{
    auto& ids = place.signature->NandIds;
    const auto at = std::find_if(ids.begin(), ids.end(), [&](const auto& id) { return id.get() == place.id; });
    std::unique_ptr<NandIdImageList> entry = std::move(*at);
    ids.erase(at);
    // A signature with no NAND id left goes.
    if (ids.empty()) {
        // This destroys the signature object, so place.signature must not be used after the call.
        m_lists.erase(std::find_if(m_lists.begin(), m_lists.end(),
                                   [&](const auto& signature) { return signature.get() == place.signature; }));
    }
    return entry;
}

void MultiNandConfigPresenter::OnAdd()
{
    const std::vector<std::string> inUse = IdsInUse(nullptr);
    auto entry = std::make_unique<NandIdImageList>();
    std::string signature;
    // The new entry belongs to this function until it is filed, so leaving the dialog without OK
    // just drops it.
    if (m_services.children.NandImageConfig(signature, *entry, m_choices, inUse) != DialogResult::Ok)
        return;
    m_places.push_back(File(std::move(entry), signature));
    m_modified = true;
    Refill();
}

void MultiNandConfigPresenter::OnEdit()
{
    const int row = m_state.selectedRow;
    if (row < 0 || row >= static_cast<int>(m_places.size()))
        return;
    // A reference, so that assigning the new place below updates this row's slot in m_places.
    Place& place = m_places[static_cast<size_t>(row)];
    const std::vector<std::string> inUse = IdsInUse(place.id);
    // Held as a copy, since Unfile() may delete the object the text came from.
    const std::string old = place.signature->NandSignValue;
    std::string signature = old;
    if (m_services.children.NandImageConfig(signature, *place.id, m_choices, inUse) != DialogResult::Ok)
        return;
    m_modified = true;
    // The text is compared, not the number. A changed signature moves the entry to the end of its
    // new group, while its row keeps its position until Init() runs again.
    if (signature != old) {
        // Unfiling may delete the signature entry another row points at
        // only when this row was its last id, so no other row is touched.
        std::unique_ptr<NandIdImageList> entry = Unfile(place);
        place = File(std::move(entry), signature);
    }
    Refill();
}

void MultiNandConfigPresenter::OnDelete()
{
    const int row = m_state.selectedRow;
    if (row < 0 || row >= static_cast<int>(m_places.size()))
        return;
    // A copy is needed here: a reference into m_places would no longer name this row once the row
    // is erased, and Unfile() still needs both pointers.
    const Place place = m_places[static_cast<size_t>(row)];
    const std::string question = fmt::sprintf("Are you sure to delelte NandID \"%s\" config?", place.id->NandId);
    if (m_services.prompter.Ask(question, {}, bhctl::BoxIcon::Warning, false) != bhctl::BoxAnswer::Yes)
        return;
    m_places.erase(m_places.begin() + row);
    // The returned owner is discarded, which destroys the entry and its images.
    Unfile(place);
    m_modified = true;
    m_state.selectedRow = -1;
    Refill();
}

void MultiNandConfigPresenter::OnCancel()
{
    if (!m_modified)
        return;
    // The places go first because replacing the lists frees the objects they point at. The backup
    // is copied, not moved, so it stays whole.
    m_places.clear();
    m_lists = CopyNandLists(m_backup);
}

// ---- One NAND id configuration --------------------------------------------

const std::vector<int>& NandImgCfgPresenter::SizesInMb()
{
    static const std::vector<int> sizes = {16, 32, 64, 128, 256, 512};
    return sizes;
}

// m_list is given the member m_choices, which is declared before it and therefore already filled;
// the parameter has been moved from by then.
NandImgCfgPresenter::NandImgCfgPresenter(EditorServices services, std::string& signature, NandIdImageList& entry,
                                         std::vector<std::string> choices, std::vector<std::string> idsInUse)
    : m_services(services),
      m_signature(signature),
      m_entry(entry),
      m_choices(std::move(choices)),
      m_idsInUse(std::move(idsInUse)),
      m_list(services, entry.Images, m_choices)
{
    m_backup.NandId = entry.NandId;
    m_backup.NandSize = entry.NandSize;
    m_backup.Images = CopyImages(entry.Images);
}

void NandImgCfgPresenter::Init()
{
    State& s = m_state;
    s.sizeIndex = 0;
    s.signatureIndex = 0;
    s.signatureText.clear();
    // An empty signature is how the opener asks for a new configuration; any other text means an
    // existing one is being edited.
    if (!m_signature.empty()) {
        s.title = "Edit Nand Configuration Dialog";
        const int mb = static_cast<int>(ValueOf(m_entry.NandSize) >> 20);
        const auto& sizes = SizesInMb();
        const auto size = std::find(sizes.begin(), sizes.end(), mb);
        // 0x08000000 is 128 MB and selects index 3. A size not offered gives -1, and OnOk() then
        // refuses until one is chosen.
        s.sizeIndex = size == sizes.end() ? -1 : static_cast<int>(size - sizes.begin());
        const uint64_t value = ValueOf(m_signature);
        const auto& table = NandBootSignatureTable();
        for (size_t i = 0; i < table.size(); ++i) {
            if (table[i].value == value) {
                s.signatureIndex = static_cast<int>(i);
                break;
            }
        }
        s.nandId = m_entry.NandId;
    } else {
        s.title = "Add Nand Configuration Dialog";
    }
    Refill();
}

void NandImgCfgPresenter::OnAddImage()
{
    m_list.Add();
    Refill();
}

void NandImgCfgPresenter::OnEditImage()
{
    m_list.Edit(m_state.selectedRow);
    Refill();
}

void NandImgCfgPresenter::OnDeleteImage()
{
    m_list.Delete(m_state.selectedRow);
    // The selected index would otherwise point at the row that moved up, or past the end.
    m_state.selectedRow = -1;
    Refill();
}

OkAnswer NandImgCfgPresenter::OnOk()
{
    State& s = m_state;
    const auto& sizes = SizesInMb();
    if (s.sizeIndex < 0 || s.sizeIndex >= static_cast<int>(sizes.size())) {
        m_services.prompter.Show(kNoSizeChosen, {}, bhctl::BoxIcon::Warning);
        return OkAnswer::Stay;
    }
    // The signature is an entry of the list, or a number typed in its place
    // (kept as typed); anything else names no signature.
    const auto& table = NandBootSignatureTable();
    std::string signature;
    if (s.signatureIndex >= 0 && s.signatureIndex < static_cast<int>(table.size())) {
        signature = CTimLib::ToHex32String(table[static_cast<size_t>(s.signatureIndex)].value);
    } else {
        // Typed text is tried as a table name first, ignoring case, and then as a number. "nand x8
        // bch" becomes the hex text of 0x4E414E0E.
        const std::string typed = CTimLib::TrimWSCopy(s.signatureText);
        for (const NandBootSignature& entry : table)
            if (strcasecmp(entry.name, typed.c_str()) == 0)
                signature = CTimLib::ToHex32String(entry.value);
        if (signature.empty() && CTimLib::IsNumberString(typed))
            signature = typed;
    }
    if (signature.empty()) {
        m_services.prompter.Show(kNoSignatureChosen, {}, bhctl::BoxIcon::Warning);
        return OkAnswer::Stay;
    }
    // The largest choice, 512, becomes 0x20000000, so the shift stays within 32 bits. Size and id
    // go into the entry before the duplicate check, and Cancel after a refusal puts the old ones
    // back from the backup.
    m_entry.NandSize = CTimLib::ToHex32String(static_cast<uint32_t>(sizes[static_cast<size_t>(s.sizeIndex)]) << 20);
    m_entry.NandId = s.nandId;
    const uint32_t id = StringToUInt32(s.nandId);
    for (const std::string& used : m_idsInUse) {
        // Ids are compared as numbers, so another spelling of a used id is refused too.
        if (StringToUInt32(used) == id) {
            m_services.prompter.Show(fmt::sprintf("Nand ID \"%s\" has exist!", used), {}, bhctl::BoxIcon::Warning);
            return OkAnswer::Stay;
        }
    }
    // Written last, so a refused or cancelled dialog leaves the opener's signature text as it was
    // and OnCancel() has nothing to restore for it.
    m_signature = signature;
    return OkAnswer::Accept;
}

void NandImgCfgPresenter::OnCancel()
{
    m_entry.NandId = m_backup.NandId;
    m_entry.NandSize = m_backup.NandSize;
    m_entry.Images = CopyImages(m_backup.Images);
}
