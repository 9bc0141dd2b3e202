#pragma once

// The main window's decisions that need no window: the options text of
// status pane 4, the pane widths, the debug-mode caption and chord, the
// application looks and the recent-file list.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace mainframe {

inline constexpr const char* kProgramTitle = "Burnhold 4.9.1.3";
inline constexpr const char* kDebugMark = "- Debug Mode";
inline constexpr const char* kEnterDebugText =
    "You Press Ctrl+S+D, it will set BHD to debug mode, it will have lower level of security";
inline constexpr const char* kLeaveDebugText = "You Press Ctrl+S+D second time, it will exit BHD from debug mode";

// The download options named by the flag bits, joined by " & ".
std::string OptionsText(uint32_t flags);

// Status panes 1, 2 and 4 after a resize: a quarter, a half and a quarter
// of the client width.
struct PaneWidths {
    int pane1 = 0;
    int pane2 = 0;
    int pane4 = 0;
};
PaneWidths PaneWidthsFor(int clientWidth);

// The caption in debug mode carries "- Debug Mode"; leaving removes every
// such mark.
std::string DebugCaption(const std::string& caption, bool debugMode);

// The download-status frame's caption: its document's title, and while it
// is the active tab the open BLF's title after it ("Download Status of
// board.blf").
std::string DownloadStatusCaption(const std::string& documentTitle, bool active, const std::string& blfTitle);

// Ctrl+S+D: a D pressed while Ctrl and S are held, counted only while the
// toolbar is shown. Each counted chord switches the debug mode.
class DebugChord {
public:
    void KeyS(bool pressed) { m_sHeld = pressed; }
    // True when this D press switched the mode.
    bool KeyD(bool ctrlHeld, bool toolbarShown);
    bool DebugMode() const { return m_debugMode; }

private:
    bool m_sHeld = false;
    bool m_debugMode = false;
};

// The application looks, command ids 210 to 218.
inline constexpr int kFirstLook = 210;
inline constexpr int kLastLook = 218;
inline constexpr int kDefaultLook = 214;
struct Look {
    int id;
    const char* menuText;
    // The colours that stand for the look: window, base, button, text,
    // highlight (0xRRGGBB).
    uint32_t window;
    uint32_t base;
    uint32_t button;
    uint32_t text;
    uint32_t highlight;
};
const std::array<Look, 9>& Looks();
// The stored look, or the default for an unknown id.
int ValidLook(int id);

// The recent-file list of four entries, newest first.
inline constexpr size_t kRecentFiles = 4;
std::vector<std::string> AddRecentFile(std::vector<std::string> list, const std::string& path);

}  // namespace mainframe
