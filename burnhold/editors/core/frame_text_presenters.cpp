/*
 * Carries one text between a small dialog and the BLF frame. The skip-block text reaches the frame
 * only on OK, while the JTAG path is written as soon as it is chosen or typed, so OK there just
 * checks that it isn't empty.
 */
#include "burnhold/editors/core/frame_text_presenters.h"

#include "burnhold/core/blf_frame_state.h"

SkipBlockPresenter::SkipBlockPresenter(BlfFrameState& frame) : m_frame(frame)
{
    m_state.skipBlocks = frame.skipBlocks;
}

void SkipBlockPresenter::Init()
{
    // The BLF's record replaces the frame's copy that the constructor put in the state.
    m_state.skipBlocks = m_frame.blfInfo.Skip_Blocks_Number;
}

OkAnswer SkipBlockPresenter::OnOk()
{
    m_frame.blfInfo.Skip_Blocks_Number = m_state.skipBlocks;
    m_frame.skipBlocks = m_state.skipBlocks;
    return OkAnswer::Accept;
}

JtagEnabledPresenter::JtagEnabledPresenter(EditorServices services, std::string& keyFilePath)
    : m_services(services), m_keyFilePath(keyFilePath)
{
}

void JtagEnabledPresenter::OnBrowse()
{
    const auto chosen = m_services.files.ChooseOpen("Open", m_state.path, kBrowseFilter);
    if (!chosen)
        return;
    m_keyFilePath = *chosen;
    m_state.path = *chosen;
}

OkAnswer JtagEnabledPresenter::OnOk()
{
    if (m_state.path.empty()) {
        m_services.prompter.Show("Please choose key data file in re-enabled JTAG.", {}, bhctl::BoxIcon::Warning);
        return OkAnswer::Stay;
    }
    return OkAnswer::Accept;
}
