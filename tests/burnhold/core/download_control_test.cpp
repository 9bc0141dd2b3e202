/*
 * Plays the engine's part by hand: a test starts a run, feeds notification records to the
 * controller one at a time and checks what reached the display, the log, the device rows and
 * crcs.txt. The fixture joins the controller to fakes that record calls or return what the test
 * has set, and the clock stands still, so elapsed times come out exact. A run has to be started
 * before its records count; once it has ended, further records are dropped. The last test works on
 * the row table alone, without a controller.
 */
#include "burnhold/core/download_control.h"

#include "burnhold/core/blf_document_state.h"
#include "burnhold/support/scripted_ports.h"
#include "download/linux/clock.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using burnhold_engine::DownloadNotification;

// Succeeds on each call and counts it, so a test can tell how often a mode switch or the end of a
// run shut the engine down.
class FakeEngine : public DownloadEngine {
public:
    bool InitializeBL(const InstanceParam*) override { return ++initialized, true; }
    bool TerminateBL() override { return ++terminated, true; }
    int initialized = 0;
    int terminated = 0;
};

// A calendar clock the test sets.
class SetClock : public Clock {
public:
    uint64_t NowMs() override { return 0; }
    // Both calendar readings come from wallMs, so they agree and stand still until a test changes
    // the value.
    std::time_t WallTime() override { return std::time_t(wallMs / 1000); }
    int64_t WallTimeMs() override { return wallMs; }
    void SleepUs(uint64_t) override {}
    int64_t wallMs = 1609578303000;  // 2021-01-02 09:05:03 UTC
};

// Status texts and percentages are kept as lists, not as last values, so tests can check order and
// repeats and see that a dropped record added nothing.
class RecordingDisplay : public RunDisplay {
public:
    void SetStatusText(const std::string& text) override { status.push_back(text); }
    void SetStatusTextWhite(bool isWhite) override { white = isWhite; }
    // barsShown keeps its count after a removal, so 0 at the end proves that no bar was shown in
    // between either.
    void ShowProgressBar() override { ++barsShown, barShown = true; }
    void RemoveProgressBar() override { barShown = false; }
    void SetProgress(int32_t percent) override { progress.push_back(percent); }
    void ActivateStatusTab() override { ++activations; }
    StatusBoard* StatusView() override { return withView ? &rows : nullptr; }
    void SetWaitCursor(bool) override {}

    std::vector<std::string> status;
    bool white = false;
    bool barShown = false;
    int barsShown = 0;
    std::vector<int32_t> progress;
    int activations = 0;
    bool withView = true;
    TransferRows rows;
};

DownloadNotification Record(int32_t kind, int32_t value = 0, const char* message = "", int32_t result = 0,
                            const char* port = "1-2", int32_t deviceType = 2)
{
    // Starting from zeros matters: strncpy below copies at most one byte less than the field
    // holds, so the last byte stays zero and a long text is cut but still terminated.
    DownloadNotification record{};
    record.kind = kind;
    record.value = value;
    record.result = result;
    record.deviceType = deviceType;
    record.deviceNumber = 1;
    std::strncpy(record.message, message, sizeof record.message - 1);
    std::strncpy(record.portName, port, sizeof record.portName - 1);
    return record;
}

// The engine's reading of a UTC time as local calendar time.
int64_t EngineStart(std::time_t utc)
{
    std::tm t{};
    gmtime_r(&utc, &t);
    // Leaves the daylight saving decision to mktime. The UTC fields are then read as local time:
    // in a zone two hours ahead of UTC the result is 7200 less than the value passed in.
    t.tm_isdst = -1;
    return int64_t(std::mktime(&t));
}

// A box that, like a real one, lets the GUI thread deliver more records
// while it waits for the user.
class NestingPrompter : public bhtest::ScriptedPrompter {
public:
    void Show(const std::string& text, const std::string& caption, bhctl::BoxIcon icon) override
    {
        // The scripted box comes first, so the nested work runs as if the box were already on
        // screen.
        ScriptedPrompter::Show(text, caption, icon);
        if (whileShown) {
            // Moved out of the member before the call, so a further box opened by the nested work
            // does not run it again.
            auto nested = std::move(whileShown);
            nested();
        }
    }
    std::function<void()> whileShown;
};

class DownloadControlTest : public ::testing::Test {
protected:
    // The two callbacks at the end read withFrame and startResult at each call, so a test can
    // change them between runs. A null document means there is no frame, and a start result of 0
    // means the preparation failed.
    DownloadControlTest()
        : document(BlfDocumentServices{prompter, files, dialogs, main, [](const std::string&) {}}),
          control(DownloadControl::Services{prompter, engine, display, clock,
                                            [this](int32_t device, const std::string& line) {
                                                log.push_back(std::to_string(device) + " " + line);
                                            },
                                            folder.path()},
                  [this] { return withFrame ? &document : nullptr; },
                  [this](BlfDocumentState&) { return ++starts, startResult; })
    {
    }
    // A run started in the given mode.
    void Start(bool multiple)
    {
        control.SetDeviceMode(multiple);
        control.OnStartDownload("Burnhold 4.9.1.3");
        // ASSERT_EQ needs a function returning void, and a failure here returns from Start, not
        // from the test that called it.
        ASSERT_EQ(control.DownloadState(), 1);
    }
    std::string Crcs() { return it::ReadText(folder / "crcs.txt"); }

    it::TempDir folder;
    NestingPrompter prompter;
    bhtest::ScriptedFileChooser files;
    bhtest::ScriptedDialogLauncher dialogs;
    bhtest::FakeMainFrame main;
    BlfDocumentState document;
    FakeEngine engine;
    RecordingDisplay display;
    SetClock clock;
    std::vector<std::string> log;
    bool withFrame = true;
    int startResult = 1;
    int starts = 0;
    // Declared last because members are built in declaration order and destroyed in reverse: the
    // folder, the fakes and the document it is given exist before it and outlive it.
    DownloadControl control;
};

TEST_F(DownloadControlTest, SingleDeviceProgressKeepsTheHighestOfASeries)
{
    Start(false);
    EXPECT_EQ(display.status.back(), " Perform Target reset to start processing...");
    control.OnDownloadMessage(Record(1));
    EXPECT_TRUE(display.barShown);
    // The 20 falls below the 40 already reached, so both of its updates show 40. Three records
    // with two updates each make the first six entries of the list below.
    for (int32_t value : {10, 40, 20})
        control.OnDownloadMessage(Record(5, value));
    // A new kind starts a new series.
    control.OnDownloadMessage(Record(11, 5, "Burning Flash"));
    // Value 0 of a burn resets the bar.
    control.OnDownloadMessage(Record(11, 0, "Burning Flash"));
    // Each kind-5 record is shown twice (its series, then as a percentage).
    EXPECT_EQ(display.progress, (std::vector<int32_t>{10, 10, 40, 40, 40, 40, 5, 0}));
    EXPECT_EQ(display.status.back(), "Burning Flash");
    EXPECT_TRUE(control.ProgressSeen());
    // A kind past the table shows the engine's own text.
    control.OnDownloadMessage(Record(25, 0, "Something new"));
    EXPECT_EQ(display.status.back(), "Something new");
}

TEST_F(DownloadControlTest, DeviceErrorWithItsCodeIsShownAndTheRunGoesOn)
{
    Start(false);
    prompter.ExpectShow("Device USB1 error: Bad block Error Code is:0x1F", bhctl::BoxIcon::Information);
    // The value 31 appears as 0x1F behind the port and the message. The next record, with value 0
    // and result 14, is logged with its bare message.
    control.OnDownloadMessage(Record(15, 31, "Bad block", 21, "USB1"));
    control.OnDownloadMessage(Record(15, 0, "Other trouble", 14, "USB1"));
    EXPECT_EQ(control.DownloadState(), 1);
    EXPECT_EQ(log[log.size() - 2], "1 Target Debug Message : \\Device USB1 error: Bad block Error Code is:0x1F\\");
    EXPECT_EQ(log.back(), "1 Target Debug Message : \\Other trouble\\");
    // The value of an error record is a code, not a percentage, so 31 must not reach the bar.
    EXPECT_TRUE(display.progress.empty());
}

TEST_F(DownloadControlTest, ARecordArrivingWhileABoxIsShownWaitsItsTurn)
{
    Start(false);
    prompter.ExpectShow("Device 1-2 error: Bad block Error Code is:0x1F", bhctl::BoxIcon::Information);
    // This runs inside the OnDownloadMessage call below, before that call has returned. The inner
    // record has to be queued and then handled by the outer call, since nothing else runs before
    // the checks.
    prompter.whileShown = [this] { control.OnDownloadMessage(Record(5, 50)); };
    control.OnDownloadMessage(Record(15, 31, "Bad block", 21));
    // The percentage came after the error: it is what the bar shows last.
    EXPECT_EQ(control.LastKind(), 5);
    EXPECT_EQ(display.progress, (std::vector<int32_t>{50, 50}));
    EXPECT_EQ(display.status.back(), "Downloading Data");
}

TEST_F(DownloadControlTest, PassedSingleDeviceShowsTheElapsedTimeAndEndsTheRun)
{
    Start(false);
    control.OnDownloadMessage(Record(1));
    control.OnDownloadMessage(Record(4));
    DownloadNotification passed = Record(8, 100, "BootLoader DownLoad Successfully");
    // 65 seconds before the fixed clock, hence 00:01:05. EngineStart shifts the value by the local
    // zone, which the controller has to undo for the result to hold in every zone.
    passed.startTime = EngineStart(clock.WallTime() - 65);
    prompter.ExpectShow("Elapsed time: 00:01:05", bhctl::BoxIcon::Information);
    control.OnDownloadMessage(passed);
    EXPECT_EQ(control.DownloadState(), 0);
    EXPECT_FALSE(control.DownloadRunning());
    EXPECT_EQ(engine.terminated, 2);  // the mode switch, then the end
    EXPECT_FALSE(display.barShown);
    EXPECT_EQ(display.status.back(), " Setup settings and press 'Start' button...");
    EXPECT_EQ(log.back(), "1 Images processing: Elapsed time: 00:01:05:0, Status: PASS");
    // What the engine still sends is dropped.
    const size_t shown = display.status.size();
    control.OnDownloadMessage(Record(5, 50));
    control.OnDownloadMessage(Record(6, 0, "late", 12));
    EXPECT_EQ(display.status.size(), shown);
}

TEST_F(DownloadControlTest, RecordsAfterStopAreDropped)
{
    Start(false);
    control.StopDownload();
    // Stopping sets two texts, the abort and then the idle prompt, so the abort is the last but
    // one.
    EXPECT_EQ(display.status[display.status.size() - 2], "Abort Process");
    EXPECT_EQ(display.status.back(), " Setup settings and press 'Start' button...");
    const size_t shown = display.status.size();
    control.OnDownloadMessage(Record(5, 40));
    // A late success record must neither report a pass nor finish the run a second time.
    control.OnDownloadMessage(Record(8, 100));
    EXPECT_EQ(display.status.size(), shown);
    EXPECT_TRUE(display.progress.empty());
    EXPECT_EQ(control.DownloadState(), 0);
}

TEST_F(DownloadControlTest, AbortOfOneDeviceEndsASingleDeviceRunOnly)
{
    Start(false);
    control.OnDownloadMessage(Record(6, 0, "Image DownLoad Failed...", 12));
    EXPECT_EQ(control.DownloadState(), 0);
    EXPECT_EQ(engine.terminated, 2);

    Start(true);
    control.OnDownloadMessage(Record(4, 0, "", 0, "1-2"));
    control.OnDownloadMessage(Record(4, 0, "", 0, "1-3"));
    control.OnDownloadMessage(Record(6, 0, "Image DownLoad Failed...", 12, "1-3"));
    EXPECT_EQ(control.DownloadState(), 1);
    // Counted from the beginning of the test: the first start makes 1, the abort of the single
    // device 2 and the switch to several devices 3. The abort of port 1-3 adds none, because the
    // other board is still in the run.
    EXPECT_EQ(engine.terminated, 3);
    ASSERT_EQ(display.rows.Rows().size(), 2u);
    EXPECT_EQ(display.rows.Rows()[0].state, "Idle");
    EXPECT_EQ(display.rows.Rows()[1].state, "Abort Process");
}

TEST_F(DownloadControlTest, MultiDeviceRowsFollowTheirRecords)
{
    // A leftover row, without which the check for an empty board after the start would prove
    // nothing.
    display.rows.AddDeviceRow("old");
    Start(true);
    // Start empties the board.
    EXPECT_TRUE(display.rows.Rows().empty());
    control.OnDownloadMessage(Record(4, 0, "", 0, "1-2"));
    control.OnDownloadMessage(Record(4, 0, "", 0, "1-3"));
    // A board coming back from its boot ROM keeps its row.
    control.OnDownloadMessage(Record(4, 0, "", 0, "1-2"));
    // Each arrival brings the status tab forward, the returning board's included, although it adds
    // no row.
    EXPECT_EQ(display.activations, 3);
    control.OnDownloadMessage(Record(5, 40, "", 0, "1-2"));
    DownloadNotification passed = Record(8, 100, "", 0, "1-3");
    // 3725 seconds are 3600 + 120 + 5, shown as 01:02:05.
    passed.startTime = EngineStart(clock.WallTime() - 3725);
    control.OnDownloadMessage(passed);
    const auto& rows = display.rows.Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].device, "Device USB Port 1");
    EXPECT_EQ(rows[0].port, "1-2");
    EXPECT_EQ(rows[0].state, "Downloading Data");
    EXPECT_EQ(TransferRows::BarText(rows[0]), "40%");
    EXPECT_EQ(rows[1].device, "Device USB Port 2");
    EXPECT_EQ(rows[1].state, "Passed Successfully");
    EXPECT_EQ(TransferRows::BarText(rows[1]), "Elapsed time: 01:02:05");
    // One board has passed, but unlike in single-device mode that does not end the run.
    EXPECT_EQ(control.DownloadState(), 1);
    // A removal with a result takes the port's own row.
    control.OnDownloadMessage(Record(9, 0, "", 3, "1-2"));
    ASSERT_EQ(display.rows.Rows().size(), 1u);
    EXPECT_EQ(display.rows.Rows()[0].port, "1-3");
    // The status bar never gains a progress bar in this mode.
    EXPECT_EQ(display.barsShown, 0);
}

TEST_F(DownloadControlTest, CrcReportGoesToCrcsTxt)
{
    Start(false);
    DownloadNotification crcs = Record(11, 100, "CRCS");
    // The second word is the number of entries, here 3, and the pairs follow it. The file takes
    // the second word of each pair, as eight lower-case hex digits joined by dashes, so the last
    // pair gives 0x00abcdef and not 0x00000003.
    const uint32_t words[] = {0x4d435030, 3, 1, 1, 2, 2, 3, 0xABCDEF};
    std::memcpy(crcs.crcReport, words, sizeof words);
    control.OnDownloadMessage(crcs);
    EXPECT_EQ(Crcs(), "0x00000001-0x00000002-0x00abcdef");
    // Any other burning record leaves an empty file.
    control.OnDownloadMessage(Record(11, 50, "Burning Flash"));
    EXPECT_EQ(Crcs(), "");
    // The count comes from the device: never more than the report holds.
    DownloadNotification many = Record(11, 100, "CRCS");
    // Claims 1000 entries; the rest of the report stays zero from Record.
    const uint32_t header[] = {0, 1000};
    std::memcpy(many.crcReport, header, sizeof header);
    control.OnDownloadMessage(many);
    const std::string text = Crcs();
    // Each entry has one x, so this counts entries: the 1000 is cut to 32. They take 10 characters
    // each, with 31 dashes between them, 351 in all.
    EXPECT_EQ(std::count(text.begin(), text.end(), 'x'), 32);
    EXPECT_EQ(text.size(), 32u * 10 + 31);
}

TEST_F(DownloadControlTest, StartWithoutFrameOrWithFailedPreparation)
{
    withFrame = false;
    prompter.ExpectShow(DownloadControl::kNoFrame, bhctl::BoxIcon::None);
    control.OnStartDownload("Burnhold");
    // Without a frame there is no document to prepare, so the start callback must not be reached.
    EXPECT_EQ(starts, 0);
    EXPECT_EQ(control.DownloadState(), 0);

    withFrame = true;
    startResult = 0;
    // Set beforehand so that the check below can show a failed preparation clearing it.
    document.Frame().upload = true;
    control.OnStartDownload("Burnhold");
    EXPECT_EQ(starts, 1);
    EXPECT_TRUE(display.white);
    EXPECT_EQ(display.status.back(), " Setup settings and press 'Start' button...");
    EXPECT_FALSE(document.Frame().upload);
    EXPECT_FALSE(control.DownloadRunning());
    EXPECT_EQ(log.back(), "0 /Complete images preparation for download failed/");
    // The next run that starts has its colour back.
    startResult = 1;
    control.OnStartDownload("Burnhold");
    EXPECT_FALSE(display.white);
    EXPECT_EQ(log.back(), "0 /Complete images preparation for download successfully /");
}

TEST_F(DownloadControlTest, UploadAndJtagMarksAreClearedWhenTheRunEnds)
{
    // The start carries these two marks over into uploadRan and jtagRan, and the end of the run
    // must clear all four, or the next run would begin with old marks.
    document.Frame().upload = true;
    document.Frame().jtag = true;
    Start(false);
    EXPECT_TRUE(document.Frame().uploadRan);
    EXPECT_TRUE(document.Frame().jtagRan);
    control.StopDownload();
    EXPECT_FALSE(document.Frame().upload);
    EXPECT_FALSE(document.Frame().jtag);
    EXPECT_FALSE(document.Frame().uploadRan);
    EXPECT_FALSE(document.Frame().jtagRan);
}

TEST_F(DownloadControlTest, ClosingDuringARunNamesWhatTheLastRecordSays)
{
    struct Row {
        int32_t deviceType, result;
        const char* status;
    };
    // The first text needs both device type 2 and result 0. The other two rows change one of these
    // at a time, and each gets the second text.
    for (const Row& row : {Row{2, 0, DownloadControl::kStatusTexts[0]}, Row{1, 0, DownloadControl::kStatusTexts[1]},
                           Row{2, 12, DownloadControl::kStatusTexts[1]}}) {
        Start(false);
        control.OnDownloadMessage(Record(10, 0, "text", row.result, "1-2", row.deviceType));
        control.FinishDownload();
        EXPECT_EQ(display.status.back(), row.status) << row.deviceType << " " << row.result;
        EXPECT_EQ(control.DownloadState(), 0);
    }
}

TEST(TransferRowsTest, LabelsCountFromOneAfterEveryClear)
{
    TransferRows rows;
    int resets = 0;
    std::vector<int> changed;
    // A negative row reports that the whole table changed; otherwise the number is the one row to
    // redraw.
    rows.SetChanged([&](int row) {
        if (row < 0)
            ++resets;
        else
            changed.push_back(row);
    });
    // The second 1-2 finds its existing row, so four calls leave three rows.
    for (const char* port : {"1-2", "1-3", "1-4", "1-2"})
        rows.AddDeviceRow(port);
    ASSERT_EQ(rows.Rows().size(), 3u);
    EXPECT_EQ(rows.Rows()[2].device, "Device USB Port 3");
    EXPECT_EQ(rows.Rows()[2].state, "Idle");
    EXPECT_EQ(TransferRows::BarText(rows.Rows()[2]), "");
    EXPECT_TRUE(rows.SetDevicePercent(0, "1-4"));
    // A reported 0 differs from no report at all, which left the bar text empty above.
    EXPECT_EQ(TransferRows::BarText(rows.Rows()[2]), "0%");
    // Codes without a name leave the state as it was.
    for (int32_t code : {7, 15, 18, 254})
        EXPECT_TRUE(rows.SetDeviceState("1-4", code));
    EXPECT_EQ(rows.Rows()[2].state, "Idle");
    // An unknown port is refused by each of these calls and does not create a row.
    EXPECT_FALSE(rows.SetDeviceState("9-9", 5));
    EXPECT_FALSE(rows.SetDevicePercent(5, "9-9"));
    EXPECT_FALSE(rows.MarkDevice("9-9"));
    // An edit changes the shown text only: the row is still found by its port.
    EXPECT_TRUE(rows.EditCell(1, 1, "x"));
    EXPECT_TRUE(rows.EditCell(1, 2, "y"));
    EXPECT_EQ(rows.Rows()[1].device, "Device USB Port 2");
    EXPECT_TRUE(rows.SetDeviceState("1-3", 5));
    EXPECT_EQ(rows.Rows()[1].state, "Downloading Data");
    // Column 3 takes no edit, and the refusal sends no change notice.
    EXPECT_FALSE(rows.EditCell(1, 3, "bar"));
    rows.ClearRows();
    EXPECT_TRUE(rows.Rows().empty());
    rows.AddDeviceRow("1-4");
    // The same port was number 3 before the clear; numbering starts again instead of going on to
    // 4.
    EXPECT_EQ(rows.Rows()[0].device, "Device USB Port 1");
    // Three new rows, the clear and the row added after it make 5. The repeated 1-2 sends no
    // reset.
    EXPECT_EQ(resets, 5);
    // The 2 is the percentage for port 1-4; the three 1s are the two edits and the state change of
    // port 1-3. The codes without a name and the refused calls add nothing.
    EXPECT_EQ(changed, (std::vector<int>{2, 1, 1, 1}));
}

}  // namespace
