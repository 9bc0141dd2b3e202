#pragma once

// Vaultforge's decisions without widgets: the IMEI, MEP, NVM, custom-file
// and custom-folder choices, the questions before a build and the entry
// request handed to the RD builder. Its two child dialogs (a custom file
// entry, a custom folder entry) have presenters of their own here.

#include "burnhold/controls/core/ports.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vaultforge {

inline constexpr const char* kCaption = "Vaultforge 4.9.1.3";
inline constexpr const char* kAboutTitle = "About Vaultsmith";
inline constexpr const char* kAboutText = "Vaultsmith, Version 4.9.1.3";
inline constexpr const char* kCustomEntryCaption = "Customized File Entry Type Dialog";
inline constexpr const char* kCustomDirCaption = "Customized  Directory  EntryType";
// File dialog filters in the Qt dialogs' form.
inline constexpr const char* kImeiFilter = "IMEI Binary Files(*.bin);;All Files (*)";
inline constexpr const char* kOutputFilter = "All Files (*) (*.bin)";
inline constexpr const char* kNvmFilter = "Non Volatile Memory Files(*.NVM);;All Files (*)";
inline constexpr const char* kAnyFileFilter = "(*);;All Files (*)";
inline constexpr const char* kProposedOutput = "ReliableData.bin";
inline constexpr const char* kFolderTitle = "Please select directory";
inline constexpr const char* kRefusedId =
    "Please enter another Entry type ID , it is an invalid ID, maybe it is same with IMEI\\MEP\\NVM!!! ";
inline constexpr const char* kNoOutput = "Reliable Data file path is NULL,Please input the file path";
inline constexpr const char* kGenerated = "Successfully generate Reliable Data file";
inline constexpr const char* kNotGenerated = "Failed to generate Reliable Data file";
inline constexpr const char* kNewId = "0x00000000";
inline constexpr int kMaxFolderText = 116;

// A custom entry of files, and one of a folder; each shown as a row of two
// texts.
struct CustomFileRecord {
    uint32_t id = 0;
    std::vector<std::string> files;
};
struct CustomDirRecord {
    uint32_t id = 0;
    std::string folder;
};
struct Row {
    std::string id;
    std::string names;
};

// The path field a browse button fills.
enum class PathField { FirstImei, SecondImei, Mep, SecondMep };

// The duplicate test of the file lists: an item that begins with the
// chosen file's own name, in any case. (Items hold full paths, so a file
// chosen twice from the same folder is not caught; kept as the lists have
// always behaved.)
bool ListHoldsFileName(const std::vector<std::string>& items, const std::string& chosen);

// The child dialogs, run modally by the window; tests answer them.
class VaultforgeDialogs {
public:
    virtual ~VaultforgeDialogs() = default;
    // True on OK, with the id text and the files as the user left them.
    virtual bool RunCustomEntry(std::string& idText, std::vector<std::string>& files) = 0;
    virtual bool RunCustomDirectory(std::string& idText, std::string& folder) = 0;
};

struct VaultforgeState {
    std::string firstImei;
    std::string mep;
    std::string secondImei;
    std::string secondMep;
    std::string output;
    bool secondImeiEnabled = false;
    bool secondMepEnabled = false;
    bool heron = false;
    std::vector<std::string> nvm;
    std::vector<CustomFileRecord> customFiles;
    std::vector<Row> customRows;
    std::vector<CustomDirRecord> customDirs;
    std::vector<Row> dirRows;
    // Selected rows, -1 for none.
    int nvmSelected = -1;
    int customSelected = -1;
    int dirSelected = -1;
};

class VaultforgePresenter {
public:
    VaultforgePresenter(bhctl::Prompter& prompter, bhctl::FileChooser& files, VaultforgeDialogs& dialogs);

    VaultforgeState& State() { return m_state; }
    const VaultforgeState& State() const { return m_state; }

    void OnBrowse(PathField field);
    void OnBrowseOutput();
    void OnSecondImei();
    void OnSecondMep();
    // The RD size limit follows the box for the rest of the run.
    void OnHeron(bool checked);

    void OnNvmAdd();
    void OnNvmRemove();
    void OnNvmRemoveAll();
    bool NvmRemoveEnabled() const { return !m_state.nvm.empty(); }

    void OnCustomAdd();
    void OnCustomEdit();
    void OnCustomRemove();
    void OnCustomRemoveAll();
    bool CustomEditEnabled() const { return !m_state.customRows.empty(); }

    void OnDirAdd();
    void OnDirEdit();
    void OnDirRemove();
    void OnDirRemoveAll();
    bool DirEditEnabled() const { return !m_state.dirRows.empty(); }

    void OnAbout();
    // Builds the RD file. True when it was written.
    bool OnGenerate();

private:
    struct Entry {
        uint32_t id;
        std::vector<std::string> paths;
    };
    // The entry of a path, or its question when the path is empty; false
    // when the user answered No.
    bool TakeOrAsk(std::vector<Entry>& entries, uint32_t id, const std::string& path, const char* question);
    bool IdRefused(uint32_t id);

    bhctl::Prompter& m_prompter;
    bhctl::FileChooser& m_files;
    VaultforgeDialogs& m_dialogs;
    VaultforgeState m_state;
};

// "Customized File Entry Type Dialog": an id text and a list of files.
class CustomEntryTypePresenter {
public:
    CustomEntryTypePresenter(bhctl::Prompter& prompter, bhctl::FileChooser& chooser, std::string idText_,
                             std::vector<std::string> files_);
    std::string idText;
    std::vector<std::string> files;
    int selected = -1;
    void OnAdd();
    void OnRemove();
    void OnRemoveAll();
    bool RemoveEnabled() const { return !files.empty(); }

private:
    bhctl::Prompter& m_prompter;
    bhctl::FileChooser& m_chooser;
};

// "Customized  Directory  EntryType": an id text and a folder.
class CusDirTypePresenter {
public:
    CusDirTypePresenter(bhctl::FileChooser& chooser, std::string idText_, std::string folder_);
    std::string idText;
    std::string folder;
    void OnBrowse();

private:
    bhctl::FileChooser& m_chooser;
};

}  // namespace vaultforge
