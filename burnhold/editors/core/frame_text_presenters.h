#pragma once

// Two small dialogs that set one text of the BLF frame: "Skip Blocks" (the
// Skip_Blocks_Number text, stored as typed) and "JTAG Enabled Dialog" (the
// key data file for re-enabling JTAG on a device).

#include "burnhold/editors/core/editor_ports.h"

#include <string>

class SkipBlockPresenter {
public:
    struct State {
        std::string skipBlocks;  // 1028
    };

    explicit SkipBlockPresenter(BlfFrameState& frame);

    const State& View() const { return m_state; }
    State& Edit() { return m_state; }

    void Init();
    // Stores the text in the BLF's record and in the frame's copy.
    OkAnswer OnOk();

private:
    BlfFrameState& m_frame;
    State m_state;
};

class JtagEnabledPresenter {
public:
    static constexpr const char* kBrowseFilter = "Text Files(*.txt);;All Files (*.*)";

    struct State {
        std::string path;  // 1033
    };

    // `keyFilePath` is the frame's JTAG key-file path.
    JtagEnabledPresenter(EditorServices services, std::string& keyFilePath);

    const State& View() const { return m_state; }
    State& Edit() { return m_state; }

    void Init() { m_state.path = m_keyFilePath; }
    // A path typed into 1033 reaches the frame as a chosen one does.
    void OnPathEdited() { m_keyFilePath = m_state.path; }
    // "...": a chosen file is the frame's key file at once.
    void OnBrowse();
    // The confirm button.
    OkAnswer OnOk();

private:
    EditorServices m_services;
    std::string& m_keyFilePath;
    State m_state;
};
