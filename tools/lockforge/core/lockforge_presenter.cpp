/*
 * Holds the logic behind a dialog that edits lock categories and writes them to a file. Event
 * methods change m_state, and the picture methods derive what to show from it. CategoryTable
 * describes the controls and also sizes the cells in the state, which Record later reads by fixed
 * position. OnGenerate checks the typed values, turns the state into an MEPRecord and writes it,
 * reporting the outcome through the prompter.
 */
#include "tools/lockforge/core/lockforge_presenter.h"

#include "imagetools/base/zmrbhd_exception.h"

#include <algorithm>
#include <cctype>
#include <exception>

namespace lockforge {

// The table is built on the first call and shared from then on, so callers may keep references
// into it. Record relies on its column counts: Network needs three columns after "Item", the
// others at least one.
const std::array<CategoryControls, kCategories>& CategoryTable()
{
    static const std::array<CategoryControls, kCategories> table = {{
        {MEPRecord::Network, 1001, "    NetWorkID", 1002, 1003, 1022, "",
         {{"Item", 25}, {"Mobile Country Code", 120}, {"Mobile NetWork Code", 120}, {"Access Technology", 140}}, 3,
         "FF", 4},
        {MEPRecord::NetworkSubset, 1004, "     NetWorkSubset ID", 1005, 1030, 1007, "NetWork Subset IDS:",
         {{"Item", 40}, {" NetworkSubsetID", 100}}, 1, "FFFF", 4},
        {MEPRecord::ServiceProvider, 1008, "    Service Provider ID", 1009, 1031, 1011, "Service Provider ID:",
         {{"Item", 40}, {" ServiceProviderID", 100}}, 1, "FFFFFFFF", 8},
        {MEPRecord::Corporate, 1012, "       Corporate ID", 1013, 1010, 1015, "Corporate ID:",
         {{"Item", 40}, {" CorporateID", 100}}, 1, "FFFFFFFF", 8},
        {MEPRecord::SimUsim, 1016, "      SIM - USIM", 1017, 1033, 1019, "Contents:",
         {{"Item", 40}, {" Sim-Usim Contents", 200}}, 1, "FFFFFFFFFFFFFFF", 15},
    }};
    return table;
}

LockforgeState::LockforgeState() : trialLimit(std::to_string(kDefaultTrialLimit))
{
    for (const CategoryControls& controls : CategoryTable()) {
        // The leading "Item" column has no editable cell, so the four Network columns give three
        // cells in a row.
        const size_t editable = controls.columns.size() - 1;
        cells[controls.category].assign(static_cast<size_t>(controls.rows),
                                        std::vector<std::string>(editable, controls.cellDefault));
    }
}

LockforgePresenter::LockforgePresenter(bhctl::Prompter& prompter, bhctl::FileChooser& files)
    : m_prompter(prompter), m_files(files)
{
}

// Leaves the locked flag alone, so switching a category off and on again brings back its earlier
// lock state.
void LockforgePresenter::OnToggle(Category category)
{
    m_state.enabled[category] = !m_state.enabled[category];
}

// A click on the padlock of a disabled category is ignored.
void LockforgePresenter::OnLock(Category category)
{
    if (m_state.enabled[category])
        m_state.locked[category] = !m_state.locked[category];
}

Picture LockforgePresenter::TogglePicture(Category category) const
{
    return m_state.enabled[category] ? Picture::TickOn : Picture::TickOff;
}

Picture LockforgePresenter::LockPicture(Category category) const
{
    // Grey covers a locked flag that may still be set underneath.
    if (!m_state.enabled[category])
        return Picture::PadlockGrey;
    return m_state.locked[category] ? Picture::PadlockClosed : Picture::PadlockOpen;
}

void LockforgePresenter::OnAbout()
{
    m_prompter.Show(kAboutText, kAboutTitle, bhctl::BoxIcon::Information);
}

void LockforgePresenter::OnBrowse()
{
    // A file to write: its folder must exist, the file need not.
    const std::optional<std::string> chosen = m_files.ChooseSave({}, kProposedName, kOutputFilter, "bin");
    // A cancelled dialog keeps the earlier file name.
    if (chosen)
        m_state.fileName = *chosen;
}

// Accepts blanks around an optional single sign and decimal digits, in the range 0 to 255. " +12 "
// gives 12 and "-0" gives 0; "-" and "+-5" are not integers; "256" and "-5" are out of range. The
// refusal text is set only when nothing is returned.
std::optional<uint8_t> LockforgePresenter::ParseTrialLimit(const std::string& text, std::string& refusal)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    bool negative = false;
    if (begin < end && (text[begin] == '+' || text[begin] == '-'))
        negative = text[begin++] == '-';
    if (begin == end) {
        refusal = kNotAnInteger;
        return std::nullopt;
    }
    long value = 0;
    // The cap keeps a long run of digits from overflowing while the rest is still checked:
    // "99999999999" ends at 100000 and is out of range, but "99999999999x" is not an integer.
    for (size_t i = begin; i < end; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            refusal = kNotAnInteger;
            return std::nullopt;
        }
        // Anything past three digits' worth is out of range already.
        value = std::min(value * 10 + (text[i] - '0'), 100000L);
    }
    if (negative)
        value = -value;
    if (value < 0 || value > 255) {
        refusal = kTrialLimitRange;
        return std::nullopt;
    }
    return static_cast<uint8_t>(value);
}

// Copies the dialog state into a new record. Enabled and locked flags are taken as they are, so a
// disabled category can still carry a set lock flag. The at() calls throw if a cell is missing;
// OnGenerate calls this inside its try block, so that would show as a failed write.
MEPRecord LockforgePresenter::Record(uint8_t trialLimit) const
{
    MEPRecord record;
    const auto& networks = m_state.cells[MEPRecord::Network];
    // Stops at the shorter of the two lists, so neither is read or written past its end.
    for (size_t row = 0; row < record.Networks.size() && row < networks.size(); ++row)
        record.Networks[row] = {networks[row].at(0), networks[row].at(1), networks[row].at(2)};
    record.NetworkSubsetText = m_state.cells[MEPRecord::NetworkSubset].at(0).at(0);
    record.ServiceProviderText = m_state.cells[MEPRecord::ServiceProvider].at(0).at(0);
    record.CorporateText = m_state.cells[MEPRecord::Corporate].at(0).at(0);
    record.SimUsimText = m_state.cells[MEPRecord::SimUsim].at(0).at(0);
    record.Enabled = m_state.enabled;
    record.Locked = m_state.locked;
    for (size_t i = 0; i < record.Passwords.size(); ++i)
        record.Passwords[i] = m_state.passwords[i];
    record.TrialLimit = trialLimit;
    record.OldLayout = m_state.isOld;
    return record;
}

bool LockforgePresenter::PasswordsValid()
{
    // The edits hold the passwords to 16 ASCII characters; a value that got
    // past them is refused as the edits would have.
    for (const std::string& password : m_state.passwords) {
        if (MEPRecord::IsValidPassword(password))
            continue;
        // Length is tested first, so a password that is both too long and not ASCII is reported as
        // too long. The first bad password ends the check, giving one message.
        m_prompter.Show(password.size() > MEPRecord::kPasswordSize ? kPasswordTooLong : kPasswordNotAscii, {},
                        bhctl::BoxIcon::Warning);
        return false;
    }
    return true;
}

// Returns false so that the handlers in OnGenerate can report and fail in one statement.
bool LockforgePresenter::WriteFailed()
{
    m_prompter.Show("An unexpected error occurred while writing " + m_state.fileName + ".", {},
                    bhctl::BoxIcon::Error);
    return false;
}

// Checks the trial limit, then the passwords, then the file name, and stops at the first fault
// with one message. Nothing is written until all three pass.
bool LockforgePresenter::OnGenerate()
{
    // A field the dialog cannot take stops the generation: writing the
    // last good value instead would put a limit on the card nobody chose.
    std::string refusal;
    const std::optional<uint8_t> trialLimit = ParseTrialLimit(m_state.trialLimit, refusal);
    if (!trialLimit) {
        m_prompter.Show(refusal, {}, bhctl::BoxIcon::Warning);
        return false;
    }
    if (!PasswordsValid())
        return false;
    if (m_state.fileName.empty()) {
        m_prompter.Show(kNoFileName, {}, bhctl::BoxIcon::None);
        return false;
    }
    try {
        // Owner-only, staged and renamed: the passwords are in the clear.
        Record(*trialLimit).WriteFile(m_state.fileName);
    } catch (const CZMRBHDexception&) {
        // Both handlers end the same way, so the user sees one message whichever exception type
        // the write raises.
        return WriteFailed();
    } catch (const std::exception&) {
        return WriteFailed();
    }
    m_prompter.Show("Successfully to generate " + m_state.fileName, {}, bhctl::BoxIcon::None);
    return true;
}

}  // namespace lockforge
