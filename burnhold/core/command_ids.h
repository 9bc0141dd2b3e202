#pragma once

// The command ids of Burnhold's menus, toolbar and context menu. Tests and
// widgets name a command by its id.

namespace cmd {

// File
inline constexpr int kFileNew = 57600;
inline constexpr int kFileOpen = 57601;
inline constexpr int kFileClose = 57602;
inline constexpr int kFileSave = 57603;
inline constexpr int kSaveAs = 32824;
inline constexpr int kExit = 57665;
// Mode and View (download control)
inline constexpr int kSinglePhones = 32825;
inline constexpr int kMultiPhones = 32826;
inline constexpr int kClearView = 32827;
// Edit and the image list's context menu
inline constexpr int kAdd = 32828;
inline constexpr int kModify = 32829;
inline constexpr int kDelete = 32830;
inline constexpr int kMoveUp = 32831;
inline constexpr int kMoveDown = 32832;
inline constexpr int kEnableItem = 32833;
inline constexpr int kTimIncluded = 32849;
inline constexpr int kCheckAllImages = 32909;
inline constexpr int kSortByFlashAddress = 32895;
// Options
inline constexpr int kEraseAllFlash = 32834;
inline constexpr int kResetBbt = 32850;
inline constexpr int kEraseAllFlashOnly = 32891;
inline constexpr int kResetUeAfterBurning = 32897;
inline constexpr int kBurnOnlyReadFuse = 32918;
inline constexpr int kBurnOnlyBurnFuse = 32919;
inline constexpr int kBurnBurnReadFuse = 32920;
inline constexpr int kNoBurnOnlyReadFuse = 32924;
inline constexpr int kNoBurnOnlyBurnFuse = 32926;
inline constexpr int kNoBurnBurnReadFuse = 32927;
// Property
inline constexpr int kGeneralConfiguration = 32838;
inline constexpr int kTimHeaderConfiguration = 32846;
inline constexpr int kEraseOnlyConfiguration = 32840;
inline constexpr int kSkipBlockConfiguration = 32842;
inline constexpr int kMultipleConfiguration = 32931;
// Upload, JTAG, Help
inline constexpr int kUploadAreas = 32847;
inline constexpr int kEnabledJtag = 32910;
inline constexpr int kAboutDocument = 32870;
inline constexpr int kAbout = 57664;
inline constexpr int kOpenLocation = 32932;
inline constexpr int kOpenLocationDocument = 32933;
inline constexpr int kAutoSaveBlf = 32913;
// Toolbar
inline constexpr int kStart = 32793;
inline constexpr int kStop = 32814;

}  // namespace cmd

// How a command shows in a menu: enabled, checked, and its text when the
// command changes it (empty: the menu's own).
struct CommandUi {
    bool enabled = false;
    bool checked = false;
    const char* text = nullptr;
};
