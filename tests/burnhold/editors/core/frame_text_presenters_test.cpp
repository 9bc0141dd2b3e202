// The skip-block text and the JTAG key file: stored as given, and the
// confirm check of the JTAG dialog.
#include "burnhold/editors/core/frame_text_presenters.h"

#include "burnhold/core/blf_frame_state.h"
#include "burnhold/editors/support/editor_fixture.h"

namespace {

using bhctl::BoxIcon;
using bhtest::EditorFixture;

class FrameTextTest : public EditorFixture {
protected:
    BlfFrameState frame;
};

TEST_F(FrameTextTest, TheSkipBlockTextIsStoredAsTyped)
{
    frame.blfInfo.Skip_Blocks_Number = "3";
    frame.skipBlocks = "3";
    for (const char* text : {"1,2,3,5-12", " 1, 2 ,x ", ""}) {
        SkipBlockPresenter p(frame);
        p.Init();
        EXPECT_EQ(p.View().skipBlocks, frame.blfInfo.Skip_Blocks_Number);
        p.Edit().skipBlocks = text;
        ASSERT_EQ(p.OnOk(), OkAnswer::Accept);
        EXPECT_EQ(frame.blfInfo.Skip_Blocks_Number, text);
        EXPECT_EQ(frame.skipBlocks, text);
    }
}

TEST_F(FrameTextTest, TheJtagKeyFileReachesTheFrameChosenOrTyped)
{
    frame.jtagKeyFilePath = "/keys/last.txt";
    JtagEnabledPresenter p(Services(), frame.jtagKeyFilePath);
    p.Init();
    EXPECT_EQ(p.View().path, "/keys/last.txt");
    // Chosen: the frame has it at once, also if the dialog is then closed.
    files.Answer("/keys/new.txt");
    p.OnBrowse();
    EXPECT_EQ(files.requests.back(), "Open|/keys/last.txt|Text Files(*.txt);;All Files (*.*)");
    EXPECT_EQ(frame.jtagKeyFilePath, "/keys/new.txt");
    files.Answer(std::nullopt);
    p.OnBrowse();
    EXPECT_EQ(frame.jtagKeyFilePath, "/keys/new.txt");
    // Typed: the same.
    p.Edit().path = "/keys/typed.txt";
    p.OnPathEdited();
    EXPECT_EQ(frame.jtagKeyFilePath, "/keys/typed.txt");
    EXPECT_EQ(p.OnOk(), OkAnswer::Accept);

    p.Edit().path.clear();
    p.OnPathEdited();
    prompter.ExpectShow("Please choose key data file in re-enabled JTAG.", BoxIcon::Warning);
    EXPECT_EQ(p.OnOk(), OkAnswer::Stay);
}

}  // namespace
