#pragma once

// Vaultread's decisions without widgets: the RD file and output folder
// choices and the parse that writes every entry into the folder and lists
// the entries, the file's last entry first.

#include "burnhold/controls/core/ports.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vaultread {

inline constexpr const char* kCaption = "Vaultscan 4.9.1.3";
inline constexpr const char* kProgramName = "Vaultread";
inline constexpr const char* kAboutTitle = "About Vaultread";
inline constexpr const char* kAboutText = "Vaultscan, Version 4.9.1.3";
inline constexpr const char* kRdFilter = "ReliableData Files(*.bin);;All Files (*)";
inline constexpr const char* kFolderTitle = "please selct folder";
inline constexpr const char* kParseFailed = "Call DrelkLoader.dll Failed!";
// The name column shows at most this many characters.
inline constexpr int kMaxNameText = 260;

struct EntryRow {
    std::string type;  // "IMEI", "MEP", "NVM", "SN" or the id as "0x%X"
    std::string size;  // the data length as "%d"
    std::string name;
};

// The "EntryType" text of an entry id.
std::string EntryTypeText(uint32_t id);

struct VaultreadState {
    std::string rdPath;
    std::string outputFolder;
    std::string lastFolder;
    std::vector<EntryRow> rows;  // as shown, top first
};

class VaultreadPresenter {
public:
    VaultreadPresenter(bhctl::Prompter& prompter, bhctl::FileChooser& files);
    VaultreadState& State() { return m_state; }
    const VaultreadState& State() const { return m_state; }

    void OnBrowseRd();
    // Cancel empties the output field; the next browse still opens at the
    // folder chosen before.
    void OnBrowseFolder();
    void OnAbout();
    // True when every entry was written.
    bool OnParse();

private:
    bhctl::Prompter& m_prompter;
    bhctl::FileChooser& m_files;
    VaultreadState m_state;
};

}  // namespace vaultread
