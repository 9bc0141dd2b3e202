/*
 * Pure decisions behind the main window: each function takes plain values and returns text, widths
 * or a list for the caller to apply. The one state that changes between calls sits in DebugChord,
 * where KeyD reads the S key state stored by KeyS and flips the mode. DebugCaption then turns such
 * a mode into caption text.
 */
#include "burnhold/core/main_frame_rules.h"

#include <algorithm>

namespace mainframe {

std::string OptionsText(uint32_t flags)
{
    static const char* const names[] = {
        "Erase All Flash",
        "Reset BBT",
        "Upload Data",
        "Erase All Flash Only",
        "ReEnable JTAG",
        "Production Mode(Only Read Fuse)",
        "Production Mode(Only Burn Fuse)",
        "Production Mode(Burn/Read Fuse)",
        "Production Mode(Don't Burn Flash,Only Read Fuse)",
        "Production Mode(Don't Burn Flash,Only Burn Fuse)",
        "Production Mode(Don't Burn Flash,Burn/Read Fuse)",
    };
    std::string text;
    for (size_t bit = 0; bit < std::size(names); ++bit) {
        if (flags & (1u << bit)) {
            text += names[bit];
            text += " & ";
        }
    }
    // Each name was added with " & " after it, so the last separator has to go. No name contains
    // an ampersand, so rfind lands on that separator: flags 0x5 build "Erase All Flash & Upload
    // Data & " and the final three characters are cut. With no known bit set the text stays empty.
    const auto amp = text.rfind('&');
    if (amp != std::string::npos && amp + 2 == text.size())
        text.resize(text.size() - 3);
    return text;
}

PaneWidths PaneWidthsFor(int clientWidth)
{
    return {clientWidth / 4, clientWidth / 2, clientWidth / 4};
}

std::string DebugCaption(const std::string& caption, bool debugMode)
{
    if (debugMode)
        return caption + kDebugMark;
    std::string text = caption;
    const std::string mark = kDebugMark;
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
        text.erase(at, mark.size());
    return text;
}

std::string DownloadStatusCaption(const std::string& documentTitle, bool active, const std::string& blfTitle)
{
    if (!active || blfTitle.empty())
        return documentTitle;
    return documentTitle + " of " + blfTitle;
}

bool DebugChord::KeyD(bool ctrlHeld, bool toolbarShown)
{
    if (!toolbarShown || !ctrlHeld || !m_sHeld)
        return false;
    // S stays marked as held, so a second D before its release switches the mode back.
    m_debugMode = !m_debugMode;
    return true;
}

const std::array<Look, 9>& Looks()
{
    static const std::array<Look, 9> looks = {{
        {210, "Windows &2000", 0xD4D0C8, 0xFFFFFF, 0xD4D0C8, 0x000000, 0x0A246A},
        {211, "Office &XP", 0xF0EEEA, 0xFFFFFF, 0xE8E6E1, 0x000000, 0x316AC5},
        {212, "&Windows XP", 0xECE9D8, 0xFFFFFF, 0xE3E0D0, 0x000000, 0x316AC5},
        {213, "Office 200&3", 0xC3DAF9, 0xFFFFFF, 0x9EBEF5, 0x000000, 0x2B58B8},
        {214, "Visual Studio.NET 200&5", 0xEEEDE5, 0xFFFFFF, 0xE2E0D6, 0x000000, 0x3169C6},
        {215, "&Blue Style", 0xBFDBFF, 0xFFFFFF, 0xC4DDFF, 0x15428B, 0x3E6DB5},
        {216, "B&lack Style", 0x3B3B3B, 0x535353, 0x4A4A4A, 0xF0F0F0, 0xE3A21A},
        {217, "&Silver Style", 0xD0D4DD, 0xFFFFFF, 0xDDE0E7, 0x2E2E2E, 0x6F7C95},
        {218, "&Aqua Style", 0xC9DCE8, 0xFFFFFF, 0xB8D3E3, 0x1E3E55, 0x2F87B8},
    }};
    return looks;
}

int ValidLook(int id)
{
    return id >= kFirstLook && id <= kLastLook ? id : kDefaultLook;
}

std::vector<std::string> AddRecentFile(std::vector<std::string> list, const std::string& path)
{
    // Dropping the path first moves a reopened file to the front instead of listing it twice:
    // adding c to a, b, c, d gives c, a, b, d, while adding e gives e, a, b, c.
    list.erase(std::remove(list.begin(), list.end(), path), list.end());
    list.insert(list.begin(), path);
    if (list.size() > kRecentFiles)
        list.resize(kRecentFiles);
    return list;
}

}  // namespace mainframe
