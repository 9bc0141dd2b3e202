#pragma once

// Lockforge's decisions without widgets: the five SIM-lock categories with
// their enabled and locked flags, the list cells, the passwords and the
// trial limit, and the commands that choose the output file and write the
// MEP record.

#include "burnhold/controls/core/ports.h"
#include "imagetools/toolapi/mep_record.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lockforge {

inline constexpr const char* kCaption = "Lockforge 4.1.0.0";
// The About box keeps its own, older version text.
inline constexpr const char* kAboutTitle = "About Lockforge";
inline constexpr const char* kAboutText = "Lockforge, Version 3.2.1.0";
inline constexpr const char* kAboutMenuText = "&About Lockforge...";
inline constexpr const char* kProposedName = "MEP.bin";
inline constexpr const char* kOutputFilter = "All Files (*) (*.bin)";
inline constexpr const char* kNoFileName = "Please Input MEP File name";
inline constexpr const char* kNotAnInteger = "Please enter an integer.";
inline constexpr const char* kTrialLimitRange = "Please enter an integer between 0 and 255.";
inline constexpr const char* kPasswordTooLong = "Please enter no more than 16 characters.";
inline constexpr const char* kPasswordNotAscii = "Please enter ASCII characters only.";
inline constexpr int kDefaultTrialLimit = 10;

using Category = MEPRecord::Category;
inline constexpr int kCategories = MEPRecord::kCategories;

// What a category's buttons show.
enum class Picture { TickOn, TickOff, PadlockClosed, PadlockOpen, PadlockGrey };

// A category's controls, by their ids, and its list as data.
struct ListColumn {
    const char* title;
    int width;
};
struct CategoryControls {
    Category category;
    int toggleId;
    const char* toggleText;
    int lockId;
    int listId;
    int passwordId;
    const char* groupText;  // the text above the list (empty for network)
    std::vector<ListColumn> columns;
    int rows;
    const char* cellDefault;
    int textLimit;
};
// In the dialog's order from top to bottom.
const std::array<CategoryControls, kCategories>& CategoryTable();
inline constexpr int kFileNameId = 1000;
inline constexpr int kBrowseId = 1023;
inline constexpr int kGenerateId = 1024;
inline constexpr int kTrialLimitId = 1021;
inline constexpr int kUnblockPasswordId = 1020;
inline constexpr int kIsOldId = 1029;

// The dialog's members: what the controls show.
struct LockforgeState {
    LockforgeState();
    std::string fileName;
    // Indexed by category, the unblock password last.
    std::array<std::string, kCategories + 1> passwords;
    std::string trialLimit;
    std::array<bool, kCategories> enabled{};
    std::array<bool, kCategories> locked{};
    bool isOld = false;
    // Cells of the editable columns: per category its rows, each row its
    // cells from column 1 on.
    std::array<std::vector<std::vector<std::string>>, kCategories> cells;
};

class LockforgePresenter {
public:
    LockforgePresenter(bhctl::Prompter& prompter, bhctl::FileChooser& files);

    LockforgeState& State() { return m_state; }
    const LockforgeState& State() const { return m_state; }

    void OnToggle(Category category);
    // Only an enabled category's lock changes.
    void OnLock(Category category);
    Picture TogglePicture(Category category) const;
    Picture LockPicture(Category category) const;

    void OnAbout();
    // The output chooser; Cancel keeps the name.
    void OnBrowse();
    // Builds and writes the record. True when the file was written.
    bool OnGenerate();

    // The trial limit's text as a byte; nullopt with the refusal text when
    // it is not a number from 0 to 255.
    static std::optional<uint8_t> ParseTrialLimit(const std::string& text, std::string& refusal);
    // The record the current values make.
    MEPRecord Record(uint8_t trialLimit) const;

private:
    bool PasswordsValid();
    bool WriteFailed();

    bhctl::Prompter& m_prompter;
    bhctl::FileChooser& m_files;
    LockforgeState m_state;
};

}  // namespace lockforge
