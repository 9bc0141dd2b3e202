/*
 * Holds the decisions behind the main window and its two child dialogs, without any widgets. The
 * window writes its fields and selections into the state, calls a handler, and shows the state
 * again afterwards. Custom entries are kept twice, as records for the build and as rows for
 * display, and both lists must keep the same order. OnGenerate gathers paths, lists and records
 * into entries, fills a request from them and has RNDBuilder write the output file.
 */
#include "tools/vaultforge/core/vaultforge_presenter.h"

#include "imagetools/base/path_utils.h"
#include "imagetools/base/tim_lib.h"
#include "imagetools/toolapi/rnd_builder.h"
#include "tools/common/rd_request.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace vaultforge {

namespace {

// The bytes pass through unsigned char because tolower is undefined for negative values other than
// EOF, which a plain char above 0x7F can become.
std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Pads to eight lower-case digits, so 0x1A becomes 0x0000001a, the same width as kNewId.
std::string IdText(uint32_t id)
{
    return fmt::format("0x{:08x}", id);
}

// Every file of a record in the "File Name List" column.
std::string Names(const std::vector<std::string>& files)
{
    // The separator is added only once there is text before it: a.bin and b.bin give
    // "a.bin;b.bin", and an empty list gives an empty text.
    std::string names;
    for (const std::string& file : files)
        names += (names.empty() ? "" : ";") + file;
    return names;
}

// The folder a file dialog opens in: that of the path already chosen.
std::string StartFolder(const std::string& path)
{
    return path.empty() ? std::string() : GetParentPath(path);
}

// Does not check the index; callers test it with Selected first, since erasing at -1 or past the
// end is undefined.
template <class T>
void EraseAt(std::vector<T>& items, int index)
{
    items.erase(items.begin() + index);
}

// The sign is tested before the cast, so -1 (no selection) is refused, and an empty list accepts
// no index.
bool Selected(int index, size_t count)
{
    return index >= 0 && static_cast<size_t>(index) < count;
}

}  // namespace

// A prefix test, not an equality test: the chosen name "cal" also matches an item "Calib.nvm" that
// is held without a folder.
bool ListHoldsFileName(const std::vector<std::string>& items, const std::string& chosen)
{
    std::string name = chosen;
    StripFolder(name);
    const std::string wanted = Lower(name);
    return std::any_of(items.begin(), items.end(),
                       [&](const std::string& item) { return Lower(item).starts_with(wanted); });
}

// Keeps references only, so the three ports must outlive the presenter.
VaultforgePresenter::VaultforgePresenter(bhctl::Prompter& prompter, bhctl::FileChooser& files,
                                         VaultforgeDialogs& dialogs)
    : m_prompter(prompter), m_files(files), m_dialogs(dialogs)
{
}

void VaultforgePresenter::OnBrowse(PathField field)
{
    std::string* path = &m_state.firstImei;
    switch (field) {
    case PathField::FirstImei: break;
    case PathField::SecondImei: path = &m_state.secondImei; break;
    case PathField::Mep: path = &m_state.mep; break;
    case PathField::SecondMep: path = &m_state.secondMep; break;
    }
    // A cancelled dialog returns no value and leaves the path as it was.
    if (const auto chosen = m_files.ChooseOpen({}, StartFolder(*path), kImeiFilter))
        *path = *chosen;
}

void VaultforgePresenter::OnBrowseOutput()
{
    // A file to write: its folder must exist, the file need not.
    if (const auto chosen = m_files.ChooseSave({}, kProposedOutput, kOutputFilter, "bin"))
        m_state.output = *chosen;
}

// Flips the flag instead of taking the box's state, so it must run exactly once per click. The
// path is kept while the row is disabled.
void VaultforgePresenter::OnSecondImei()
{
    m_state.secondImeiEnabled = !m_state.secondImeiEnabled;
}

void VaultforgePresenter::OnSecondMep()
{
    m_state.secondMepEnabled = !m_state.secondMepEnabled;
}

// The limit lives outside the state, so setting the flag alone would not change it. Checked gives
// 0x10000 (65536), unchecked 0x20000 (131072).
void VaultforgePresenter::OnHeron(bool checked)
{
    m_state.heron = checked;
    SetRndSizeLimit(checked ? 0x10000 : 0x20000);
}

void VaultforgePresenter::OnNvmAdd()
{
    const auto chosen = m_files.ChooseOpen({}, {}, kNvmFilter);
    if (!chosen)
        return;
    if (ListHoldsFileName(m_state.nvm, *chosen)) {
        m_prompter.Show(*chosen, {}, bhctl::BoxIcon::None);
        return;
    }
    m_state.nvm.push_back(*chosen);
    // Selects the new item, which is the last: with three files the index is 2.
    m_state.nvmSelected = static_cast<int>(m_state.nvm.size()) - 1;
}

void VaultforgePresenter::OnNvmRemove()
{
    if (!Selected(m_state.nvmSelected, m_state.nvm.size()))
        return;
    EraseAt(m_state.nvm, m_state.nvmSelected);
    // Without this the old index would point at the item that moved up, and a second click would
    // remove that one.
    m_state.nvmSelected = -1;
}

void VaultforgePresenter::OnNvmRemoveAll()
{
    m_state.nvm.clear();
    m_state.nvmSelected = -1;
}

// Shows the message itself, so a caller only has to return. Both callers ask before they touch
// their lists, and a refused id therefore changes nothing.
bool VaultforgePresenter::IdRefused(uint32_t id)
{
    if (id != rnd::kIdMep && id != rnd::kIdNvm)
        return false;
    m_prompter.Show(kRefusedId, {}, bhctl::BoxIcon::None);
    return true;
}

void VaultforgePresenter::OnCustomAdd()
{
    std::string idText = kNewId;
    std::vector<std::string> files;
    if (!m_dialogs.RunCustomEntry(idText, files))
        return;
    const uint32_t id = CTimLib::ParseNumber(idText);
    if (IdRefused(id))
        return;
    // Record and row are appended together, because Edit and Remove use one index for both lists.
    m_state.customFiles.push_back({id, files});
    m_state.customRows.push_back({IdText(id), Names(files)});
}

void VaultforgePresenter::OnCustomEdit()
{
    const int row = m_state.customSelected;
    if (!Selected(row, m_state.customRows.size()))
        return;
    // The child dialog works on copies; after Cancel or a refused id the stored entry is
    // unchanged.
    std::string idText = m_state.customRows[static_cast<size_t>(row)].id;
    std::vector<std::string> files = m_state.customFiles[static_cast<size_t>(row)].files;
    if (!m_dialogs.RunCustomEntry(idText, files))
        return;
    // An edit may not turn the entry into a MEP or NVM entry either.
    const uint32_t id = CTimLib::ParseNumber(idText);
    if (IdRefused(id))
        return;
    m_state.customFiles[static_cast<size_t>(row)] = {id, files};
    m_state.customRows[static_cast<size_t>(row)] = {idText, Names(files)};
}

void VaultforgePresenter::OnCustomRemove()
{
    if (!Selected(m_state.customSelected, m_state.customRows.size()))
        return;
    // Both erases use the same index; dropping only one would pair every later row with the wrong
    // record.
    EraseAt(m_state.customFiles, m_state.customSelected);
    EraseAt(m_state.customRows, m_state.customSelected);
    m_state.customSelected = -1;
}

void VaultforgePresenter::OnCustomRemoveAll()
{
    m_state.customFiles.clear();
    m_state.customRows.clear();
    m_state.customSelected = -1;
}

void VaultforgePresenter::OnDirAdd()
{
    std::string idText = kNewId;
    std::string folder;
    if (!m_dialogs.RunCustomDirectory(idText, folder))
        return;
    const uint32_t id = CTimLib::ParseNumber(idText);
    m_state.customDirs.push_back({id, folder});
    m_state.dirRows.push_back({IdText(id), folder});
}

void VaultforgePresenter::OnDirEdit()
{
    const int row = m_state.dirSelected;
    if (!Selected(row, m_state.dirRows.size()))
        return;
    // The row's second text is the folder itself, so the copy can serve as both in-out arguments
    // of the dialog.
    Row texts = m_state.dirRows[static_cast<size_t>(row)];
    if (!m_dialogs.RunCustomDirectory(texts.id, texts.names))
        return;
    m_state.customDirs[static_cast<size_t>(row)] = {CTimLib::ParseNumber(texts.id), texts.names};
    m_state.dirRows[static_cast<size_t>(row)] = texts;
}

void VaultforgePresenter::OnDirRemove()
{
    if (!Selected(m_state.dirSelected, m_state.dirRows.size()))
        return;
    EraseAt(m_state.customDirs, m_state.dirSelected);
    EraseAt(m_state.dirRows, m_state.dirSelected);
    m_state.dirSelected = -1;
}

void VaultforgePresenter::OnDirRemoveAll()
{
    m_state.customDirs.clear();
    m_state.dirRows.clear();
    m_state.dirSelected = -1;
}

void VaultforgePresenter::OnAbout()
{
    m_prompter.Show(kAboutText, kAboutTitle, bhctl::BoxIcon::Information);
}

bool VaultforgePresenter::TakeOrAsk(std::vector<Entry>& entries, uint32_t id, const std::string& path,
                                    const char* question)
{
    if (!path.empty()) {
        entries.push_back({id, {path}});
        return true;
    }
    // Yes returns true without adding an entry, so the build goes on without that file. Any other
    // answer stops it.
    return m_prompter.Ask(question, {}, bhctl::BoxIcon::Error, false) == bhctl::BoxAnswer::Yes;
}

// Asks all its questions and checks the output path before the request is made. The entries are
// local, so a stopped build leaves nothing behind for the next one.
bool VaultforgePresenter::OnGenerate()
{
    std::vector<Entry> entries;
    if (!TakeOrAsk(entries, rnd::kIdImei, m_state.firstImei,
                   "First IMEI file is NULL,Do you want to continue to generate a RD file without it ?"))
        return false;
    // The flag is tested first: a disabled second file raises no question and adds nothing, even
    // if its path is still filled. When added, it is a separate entry under the same id as the
    // first.
    if (m_state.secondImeiEnabled &&
        !TakeOrAsk(entries, rnd::kIdImei, m_state.secondImei,
                   "Secondary IMEI file is NULL,Do you want to continue to generate a RD file without it ?"))
        return false;
    if (!TakeOrAsk(entries, rnd::kIdMep, m_state.mep,
                   "MEP file is NULL,Do you want to continue to generate a RD file without it ?"))
        return false;
    if (m_state.secondMepEnabled &&
        !TakeOrAsk(entries, rnd::kIdMep, m_state.secondMep,
                   "Secondary MEP file is NULL,Do you want to continue to generate a RD file without it ?"))
        return false;
    // All NVM files share one entry: three files give one entry with three paths.
    if (!m_state.nvm.empty())
        entries.push_back({rnd::kIdNvm, m_state.nvm});
    for (const CustomFileRecord& record : m_state.customFiles)
        entries.push_back({record.id, record.files});
    for (const CustomDirRecord& record : m_state.customDirs)
        entries.push_back({record.id, {record.folder}});
    if (m_state.output.empty()) {
        m_prompter.Show(kNoOutput, {}, bhctl::BoxIcon::None);
        return false;
    }

    // The request is large; each build gets a fresh one.
    auto request = std::make_unique<RndRequest>();
    for (const Entry& entry : entries) {
        // A negative result ends the build before RNDBuilder is called, and the partly filled
        // request is freed on return.
        if (AddRequestEntry(*request, entry.id, entry.paths) < 0) {
            m_prompter.Show(kNotGenerated, {}, bhctl::BoxIcon::Error);
            return false;
        }
    }
    FinishRequest(*request);
    if (!RNDBuilder(*request, m_state.output)) {
        m_prompter.Show(kNotGenerated, {}, bhctl::BoxIcon::Error);
        return false;
    }
    m_prompter.Show(kGenerated, {}, bhctl::BoxIcon::None);
    return true;
}

// Takes its own copies of the id text and files, so the caller's values change only if the caller
// copies them back.
CustomEntryTypePresenter::CustomEntryTypePresenter(bhctl::Prompter& prompter, bhctl::FileChooser& chooser,
                                                   std::string idText_, std::vector<std::string> files_)
    : idText(std::move(idText_)), files(std::move(files_)), m_prompter(prompter), m_chooser(chooser)
{
}

void CustomEntryTypePresenter::OnAdd()
{
    const auto chosen = m_chooser.ChooseOpen({}, {}, kAnyFileFilter);
    if (!chosen)
        return;
    if (ListHoldsFileName(files, *chosen)) {
        m_prompter.Show(*chosen, {}, bhctl::BoxIcon::None);
        return;
    }
    // Unlike the main window's NVM list, the selection is not moved to the new file.
    files.push_back(*chosen);
}

void CustomEntryTypePresenter::OnRemove()
{
    if (!Selected(selected, files.size()))
        return;
    EraseAt(files, selected);
    selected = -1;
}

void CustomEntryTypePresenter::OnRemoveAll()
{
    files.clear();
    selected = -1;
}

CusDirTypePresenter::CusDirTypePresenter(bhctl::FileChooser& chooser, std::string idText_, std::string folder_)
    : idText(std::move(idText_)), folder(std::move(folder_)), m_chooser(chooser)
{
}

// The chooser is given the current folder, and a cancelled choice keeps it.
void CusDirTypePresenter::OnBrowse()
{
    if (const auto chosen = m_chooser.ChooseFolder(kFolderTitle, folder))
        folder = *chosen;
}

}  // namespace vaultforge
