#include "tools/vaultread/core/vaultread_presenter.h"

#include "imagetools/base/path_utils.h"
#include "imagetools/toolapi/rnd_file.h"
#include "imagetools/toolapi/rnd_parser.h"

#include <fmt/format.h>

#include <list>

namespace vaultread {

std::string EntryTypeText(uint32_t id)
{
    switch (id) {
    case rnd::kIdImei: return "IMEI";
    case rnd::kIdMep: return "MEP";
    case rnd::kIdNvm: return "NVM";
    case rnd::kIdSerialNumber: return "SN";
    default: return fmt::format("0x{:X}", id);
    }
}

VaultreadPresenter::VaultreadPresenter(bhctl::Prompter& prompter, bhctl::FileChooser& files)
    : m_prompter(prompter), m_files(files)
{
}

void VaultreadPresenter::OnBrowseRd()
{
    const std::string folder = m_state.rdPath.empty() ? std::string() : GetParentPath(m_state.rdPath);
    if (const auto chosen = m_files.ChooseOpen({}, folder, kRdFilter))
        m_state.rdPath = *chosen;
}

void VaultreadPresenter::OnBrowseFolder()
{
    const auto chosen = m_files.ChooseFolder(kFolderTitle, m_state.lastFolder);
    if (!chosen) {
        m_state.outputFolder.clear();
        return;
    }
    m_state.outputFolder = *chosen;
    m_state.lastFolder = *chosen;
}

void VaultreadPresenter::OnAbout()
{
    m_prompter.Show(kAboutText, kAboutTitle, bhctl::BoxIcon::Information);
}

bool VaultreadPresenter::OnParse()
{
    m_state.rows.clear();
    // The parser keeps every name inside the folder and takes the earlier
    // entries' files away when a later entry is refused.
    std::list<RndEntryInfo> entries;
    if (!ParseRndFile(m_state.rdPath, m_state.outputFolder, entries)) {
        m_prompter.Show(kParseFailed, kProgramName, bhctl::BoxIcon::None);
        return false;
    }
    for (const RndEntryInfo& entry : entries) {
        m_state.rows.insert(m_state.rows.begin(),
                            EntryRow{EntryTypeText(static_cast<uint32_t>(entry.EntryId)),
                                     std::to_string(static_cast<long>(entry.Size)), entry.Name});
    }
    return true;
}

}  // namespace vaultread
