#pragma once

// A BLF opened in Burnhold, without a window: the document (its path,
// title and modified marks), the frame's fields with loading and saving,
// the download-option commands with their log lines, the option flags,
// Save As, and what closing the frame or the program asks first. The
// image list model is part of it.

#include "burnhold/core/blf_frame_state.h"
#include "burnhold/core/command_ids.h"
#include "burnhold/core/image_list_model.h"
#include "burnhold/core/ports.h"

#include <cstdint>
#include <functional>
#include <string>

struct BlfDocumentServices {
    bhctl::Prompter& prompter;
    BlfFileChooser& files;
    DialogLauncher& dialogs;
    MainFrameHooks& mainFrame;
    // One line of the program log (device number 0).
    std::function<void(const std::string&)> log;
};

// What closing the BLF frame's window comes to.
enum class FrameCloseAction {
    Ignore,             // a download runs, or the user cancelled
    CloseAllDocuments,  // single-device mode: every document goes
    CloseFrame,         // this frame goes (the document saved first when modified)
};

class BlfDocumentState {
public:
    static constexpr const char* kSaveQuestion = "Do you want to save current configuration to blf file?";
    static constexpr const char* kSaveFailed = "Save Blf file for %s failed!!!";
    static constexpr const char* kResetUeText = "Reset UE after Burning flash";

    explicit BlfDocumentState(BlfDocumentServices services);
    BlfDocumentState(const BlfDocumentState&) = delete;
    BlfDocumentState& operator=(const BlfDocumentState&) = delete;

    BlfFrameState& Frame() { return m_frame; }
    const BlfFrameState& Frame() const { return m_frame; }
    ImageListModel& ImageList() { return m_list; }

    // ---- The document ---------------------------------------------------
    // Loads the BLF; the document opens even when the BLF cannot be read
    // (its list stays empty and nothing is ever written back).
    bool OnOpenDocument(const std::string& path);
    // Writes the frame's BLF (the path becomes the document's). False,
    // after "Save Blf file for <path> failed!!!", when it could not be
    // written: the document then stays modified.
    bool OnSaveDocument(const std::string& path);
    // The document's modified mark; setting it makes the download state 0.
    void SetModifiedFlag(bool modified);
    bool IsModified() const { return m_modified; }
    // Something the BLF would be written with changed since it was loaded
    // or last saved. Only this makes switching to another BLF ask.
    bool ChangedSinceLoad() const { return m_changedSinceLoad; }
    // The platform's save before a close: nothing when not modified.
    bool SaveModified();
    const std::string& PathName() const { return m_path; }
    // The file name of the path.
    std::string Title() const;

    // Before another BLF replaces this one, or the frame closes all
    // documents: asks when changed since load (Yes, No, Cancel; saved
    // without asking under Auto Save Blf). False: keep the document.
    bool QueryCloseBlf();
    // Before the program ends: asks when modified, the same way. False:
    // the program keeps running.
    bool QuerySaveOnExit();
    // Closing the frame's window with `openDocuments` documents open.
    FrameCloseAction OnClose(int openDocuments);
    // The frame became the active one; `viewRemembered` says whether the
    // main frame already remembered its image list view.
    void OnActivated(bool viewRemembered);

    // ---- Options ----------------------------------------------------------
    uint32_t OptionFlags() const;
    // The option flags into the main frame and its pane 4.
    void UpdateOptionFlags();
    // Menu state of the frame's and the list's commands.
    CommandUi UpdateCommand(int id);
    // Runs a frame or list command; false for an id that is neither.
    bool RunCommand(int id, int selectedRow = -1, int selectionMark = -1);

    void OnEraseAllFlash();
    void OnResetBbt();
    void OnEraseAllFlashOnly();
    void OnResetUeAfterBurning();
    void OnProductionMode(int commandId);
    void OnUploadAreas();
    void OnEnabledJtag();
    void OnAutoSaveBlf();
    void OnSaveAs();

private:
    void Log(const std::string& line) const;
    // Marks a user's change: modified and changed since load.
    void Changed();
    // The frame's options and working descriptor into the BlfInfo.
    void WriteBack();
    // SetBlfInfo to the frame's path; on failure the message.
    bool WriteBlf();
    // Saves without a question (for the questions' Yes and Auto Save).
    bool SaveNow();
    bool AskAndSave(bool needed);
    void SetEraseMode(int32_t mode);
    void SetErasePackage(bool present);

    BlfDocumentServices m_services;
    BlfFrameState m_frame;
    ImageListModel m_list;
    std::string m_path;
    bool m_modified = false;
    bool m_changedSinceLoad = false;
};
