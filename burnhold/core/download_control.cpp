/*
 * Takes a download from the Start command to its end and turns the engine's run records into
 * status texts, progress, device rows and log lines. OnStartDownload goes through PrepareDownload
 * to the starter; records come in at OnDownloadMessage, which passes them one by one to Handle,
 * and Handle gives those with result 0 to OnResultZero. m_downloadState gates this path: at 0,
 * records are dropped. StopDownload and FinishDownload both end the engine's work before
 * ResetAfterRun clears the options used by the run.
 */
#include "burnhold/core/download_control.h"

#include "burnhold/core/blf_document_state.h"
#include "download/linux/clock.h"
#include "imagetools/base/file_utils.h"
#include "imagetools/base/unique_file.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

namespace {

using namespace burnhold_engine;

// Assembles the bytes lowest first, whatever the host's byte order or the pointer's alignment: 78
// 56 34 12 gives 0x12345678.
uint32_t Word(const uint8_t* bytes)
{
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

// The record's texts end within their arrays whatever the sender wrote.
std::string Text(const char* text, size_t size)
{
    return std::string(text, strnlen(text, size));
}

// The UTC calendar fields of `now` read as a local calendar time, as the
// engine reads a device's start time.
int64_t LocalReadingOfUtc(std::time_t now)
{
    // At 10:00 UTC the fields say 10:00 and mktime takes that as local time, so two hours east of
    // UTC the result is 7200 seconds less than now. With tm_isdst at -1, mktime itself works out
    // whether summer time applies.
    std::tm t{};
    gmtime_r(&now, &t);
    t.tm_isdst = -1;
    static std::mutex zoneLock;
    std::lock_guard<std::mutex> lock(zoneLock);
    return int64_t(std::mktime(&t));
}

}  // namespace

DownloadControl::DownloadControl(Services services, FrameSource frame, Starter starter)
    : m_services(std::move(services)), m_frame(std::move(frame)), m_starter(std::move(starter))
{
}

void DownloadControl::Log(int32_t device, const std::string& line)
{
    if (m_services.log)
        m_services.log(device, line);
}

void DownloadControl::OnStartDownload(const std::string& windowTitle)
{
    Log(0, "/Start to prepare images for download/");
    Log(0, "/" + windowTitle + "/");
    BlfDocumentState* frame = m_frame();
    m_downloadRunning = true;
    if (frame == nullptr) {
        m_services.prompter.Show(kNoFrame, {}, bhctl::BoxIcon::None);
        return;
    }
    m_services.display.SetWaitCursor(true);
    const bool prepared = PrepareDownload();
    m_services.display.SetWaitCursor(false);
    if (prepared) {
        m_services.display.SetStatusText(kStatusTexts[1]);
        m_downloadState = 1;
        BlfFrameState& state = frame->Frame();
        // These marks tell ResetAfterRun that the run used the option, which makes upload and JTAG
        // last for one run.
        if (state.upload)
            state.uploadRan = true;
        if (state.jtag)
            state.jtagRan = true;
        Log(0, "/Complete images preparation for download successfully /");
        return;
    }
    // A failed preparation drops upload and JTAG as well, so they have to be chosen again.
    // UpdateOptionFlags must follow, or the main frame would keep showing the old flags.
    BlfFrameState& state = frame->Frame();
    state.upload = false;
    state.jtag = false;
    frame->UpdateOptionFlags();
    m_downloadState = 0;
    m_services.display.SetStatusText(kStatusTexts[0]);
    m_progressSeen = false;
    m_downloadRunning = false;
    Log(0, "/Complete images preparation for download failed/");
}

bool DownloadControl::PrepareDownload()
{
    BlfDocumentState* frame = m_frame();
    if (frame == nullptr) {
        m_services.prompter.Show(kNoFrame, {}, bhctl::BoxIcon::None);
        return false;
    }
    if (m_multipleDevices)
        if (StatusBoard* view = m_services.display.StatusView())
            view->ClearRows();
    m_services.display.SetStatusTextWhite(false);
    // Any non-zero answer of the starter counts as prepared and is stored as 1, the value tested
    // on return.
    m_downloadState = m_starter(*frame) != 0 ? 1 : 0;
    if (m_downloadState == 0) {
        m_services.display.SetStatusText(kStatusTexts[0]);
        m_services.display.SetStatusTextWhite(true);
    }
    m_services.display.SetStatusText(kStatusTexts[1]);
    return m_downloadState == 1;
}

void DownloadControl::StopDownload()
{
    m_services.display.SetStatusText(ProcessStateText(kNotifyAbort));
    m_services.display.SetWaitCursor(true);
    m_services.engine.TerminateBL();
    m_services.display.SetWaitCursor(false);
    // Clearing the flag here keeps ResetAfterRun from removing the bar a second time.
    if (!m_multipleDevices && m_progressBarShown) {
        m_progressBarShown = false;
        m_services.display.RemoveProgressBar();
    }
    ResetAfterRun();
    m_downloadState = 0;
    m_services.display.SetStatusText(kStatusTexts[0]);
    m_progressSeen = false;
    m_downloadRunning = false;
}

void DownloadControl::FinishDownload()
{
    m_services.display.SetWaitCursor(true);
    m_services.engine.TerminateBL();
    m_services.display.SetWaitCursor(false);
    ResetAfterRun();
    // Handle stores the device type and result before a pass leads here, so both belong to the
    // record that ended the run.
    const bool loaderPassed = m_lastDeviceType == kDeviceBootLoader && m_lastResult == 0;
    m_services.display.SetStatusText(kStatusTexts[loaderPassed ? 0 : 1]);
    m_downloadState = 0;
    m_progressSeen = false;
    m_downloadRunning = false;
}

void DownloadControl::ResetAfterRun()
{
    if (m_progressBarShown) {
        m_progressBarShown = false;
        m_services.display.RemoveProgressBar();
    }
    m_downloadState = 0;
    BlfDocumentState* frame = m_frame();
    if (frame == nullptr)
        return;
    BlfFrameState& state = frame->Frame();
    // Taken before the marks are cleared, because the last step needs to know whether anything
    // changed.
    const bool ran = state.uploadRan || state.jtagRan;
    // An upload run clears JTAG along with upload, while a JTAG run leaves the upload option
    // alone.
    if (state.uploadRan) {
        state.uploadRan = false;
        state.upload = false;
        state.jtag = false;
    }
    if (state.jtagRan) {
        state.jtagRan = false;
        state.jtag = false;
    }
    if (ran)
        frame->UpdateOptionFlags();
}

void DownloadControl::SetDeviceMode(bool multipleDevices)
{
    // The engine is told to stop before the mode changes, as the record handling depends on the
    // mode throughout.
    m_services.engine.TerminateBL();
    m_multipleDevices = multipleDevices;
}

void DownloadControl::ShowProgress(int32_t percent, const std::string& text)
{
    // A percent of 0 moves the bar only for texts about burning or erasing; with other texts the
    // bar stays where it was. A negative percent changes the text alone.
    if (percent > 0)
        m_services.display.SetProgress(percent);
    else if (percent == 0 && (text.find("Burning") != std::string::npos || text.find("Erasing") != std::string::npos))
        m_services.display.SetProgress(0);
    m_services.display.SetStatusText(text);
}

void DownloadControl::ShowProgressBar()
{
    if (m_progressBarShown)
        return;
    m_services.display.ShowProgressBar();
    m_progressBarShown = true;
}

std::string DownloadControl::ElapsedText(int64_t recordStartTime)
{
    // The start time is a UTC time read as local, so the present must be read the same way, or the
    // difference would be off by the zone's offset. 3725 seconds show as 01:02:05. Hours wrap at
    // 24, so 90000 seconds show as 01:00:00, and a clock that was set back gives zero.
    int64_t seconds = LocalReadingOfUtc(m_services.clock.WallTime()) - recordStartTime;
    if (seconds < 0)
        seconds = 0;
    return fmt::format("Elapsed time: {:02}:{:02}:{:02}", (seconds / 3600) % 24, (seconds / 60) % 60,
                       seconds % 60);
}

void DownloadControl::WriteCrcs(const RunRecord& record)
{
    const std::string path = m_services.crcFolder + "/" + kCrcFileName;
    // Beside the program, never through a link planted under its name.
    UniqueFile file(CreateRegularFile(path));
    if (!file)
        return;
    if (Text(record.message, sizeof record.message) != "CRCS")
        return;
    // The count comes from the device: no more pairs than the report holds.
    const uint32_t count = std::min(Word(record.crcReport + 4), kMaxCrcPairs);
    std::string text;
    // Pairs of 8 bytes begin at byte 8, and only the second word of each is written: bytes 12 to
    // 15 for the first pair, 20 to 23 for the next. Dashes stand between words, not after the
    // last, as in 0x00000001-0x00000002.
    for (uint32_t i = 0; i < count; ++i) {
        char word[16];
        std::snprintf(word, sizeof word, i + 1 < count ? "0x%08x-" : "0x%08x", Word(record.crcReport + 8 + i * 8 + 4));
        text += word;
    }
    std::fwrite(text.data(), 1, text.size(), file.get());
}

void DownloadControl::OnPassed(const RunRecord& record)
{
    // With one device a pass ends the whole run, and the engine is stopped before the box below
    // appears. With several, the others may still be at work, so the engine is left alone.
    if (!m_multipleDevices)
        FinishDownload();
    const std::string elapsed = ElapsedText(record.startTime);
    // Only the parts below a second are compared, as ElapsedText covers the rest. A start at .900
    // and an end at .100 give -800, and adding 1000 makes 200.
    int64_t ms = m_services.clock.WallTimeMs() % 1000 - m_startMs % 1000;
    if (ms < 0)
        ms += 1000;
    const std::string port = Text(record.portName, sizeof record.portName);
    if (m_multipleDevices)
        if (StatusBoard* view = m_services.display.StatusView())
            view->SetDeviceProgressText(port, elapsed);
    ShowProgress(0, kStatusTexts[0]);
    Log(record.deviceNumber, fmt::format("Images processing: {}:{}, Status: PASS", elapsed, ms));
    if (!m_multipleDevices) {
        m_services.prompter.Show(elapsed, {}, bhctl::BoxIcon::Information);
        m_downloadState = 0;
    }
}

void DownloadControl::OnResultZero(const RunRecord& record, const std::string& text)
{
    const std::string port = Text(record.portName, sizeof record.portName);
    // The view is null with a single device, so testing it also tests the mode. It can be null
    // with several devices too, which is why kind 5 asks for the mode again before using the
    // progress bar.
    StatusBoard* view = m_multipleDevices ? m_services.display.StatusView() : nullptr;
    const std::string message = Text(record.message, sizeof record.message);
    switch (record.kind) {
    case 1:
        // Once a kind 5 record has set m_progressSeen, a further kind 1 no longer brings up the
        // bar.
        if (!m_multipleDevices && !m_progressSeen)
            ShowProgressBar();
        break;
    case 2:
    case 3:
    case 9:
    case 12:
    case 14:
    case 15: m_services.display.SetStatusText(ProcessStateText(record.kind)); break;
    case 4:
        // OnPassed takes the milliseconds of the elapsed time from this moment.
        m_startMs = m_services.clock.WallTimeMs();
        if (m_multipleDevices) {
            m_services.display.ActivateStatusTab();
            if (view != nullptr)
                view->AddDeviceRow(port);
        }
        break;
    case 5:
        // A single device shows m_highestPercent, which Handle has just brought up to date, rather
        // than the record's own value, so the bar does not slip back.
        m_progressSeen = true;
        if (view != nullptr)
            view->SetDevicePercent(record.value, port);
        else if (!m_multipleDevices)
            ShowProgress(m_highestPercent, text);
        break;
    case 7:
        if (view != nullptr)
            view->MarkDevice(port);
        break;
    case 8: OnPassed(record); break;
    case 10:
    case 16:
    case 17:
    case 18: Log(record.deviceNumber, "Target Debug Message : \\" + message + "\\"); break;
    case 11:
        WriteCrcs(record);
        if (view != nullptr)
            view->SetDevicePercent(record.value, port);
        break;
    case 13:
        if (view != nullptr)
            view->SetDevicePercent(record.value, port);
        break;
    default: break;
    }
}

void DownloadControl::OnDownloadMessage(const RunRecord& record)
{
    // Handling a record can lead back here, for example when an open message box lets events
    // through. Such a record waits behind the current one, which keeps the order of arrival and
    // keeps Handle from running inside itself. It is stored as a copy because the caller's record
    // may not outlive the call.
    if (m_handling) {
        m_waiting.push_back(record);
        return;
    }
    m_handling = true;
    Handle(record);
    while (!m_waiting.empty()) {
        // Copied out because pop_front destroys the element, and handling it may append further
        // records to the queue.
        const RunRecord next = m_waiting.front();
        m_waiting.pop_front();
        Handle(next);
    }
    m_handling = false;
}

void DownloadControl::Handle(const RunRecord& record)
{
    // After Stop, or after a single device passed, records still on their
    // way are dropped.
    if (m_downloadState == 0)
        return;
    m_lastDeviceType = record.deviceType;
    m_lastResult = record.result;
    const std::string port = Text(record.portName, sizeof record.portName);
    const std::string message = Text(record.message, sizeof record.message);
    // With several devices an abort marks that device's row and the others carry on; with one
    // device it ends the run.
    if (record.kind == kNotifyAbort) {
        if (m_multipleDevices) {
            if (StatusBoard* view = m_services.display.StatusView())
                view->SetDeviceState(port, kNotifyAbort);
        } else {
            m_downloadState = 0;
            m_services.display.SetStatusText(ProcessStateText(kNotifyAbort));
            StopDownload();
        }
        return;
    }
    // Kinds past the table show what the engine said.
    const std::string text =
        record.kind >= 0 && record.kind <= 8 ? std::string(ProcessStateText(record.kind)) : message;
    if (m_multipleDevices) {
        if (StatusBoard* view = m_services.display.StatusView())
            view->SetDeviceState(port, record.kind);
        m_services.display.SetStatusText(text);
    } else {
        // Within one kind the percentage only rises: 40, 60, 55 is shown as 40, 60, 60. A value of
        // 0 or another kind starts over, so the next step can begin low.
        if (record.value == 0 || m_lastKind != record.kind)
            m_highestPercent = 0;
        m_highestPercent = std::max(m_highestPercent, record.value);
        // Kinds 10 and 15 are left to OnResultZero, which logs the message of the first and sets
        // the status text of the second.
        if (record.kind != 10 && record.kind != 15)
            ShowProgress(m_highestPercent, text);
    }
    if (record.result != 0) {
        // A kind 9 with a failing result takes the device's rows off the board, while with result
        // 0 it only sets the status text.
        if (record.kind == 9 && m_multipleDevices) {
            if (StatusBoard* view = m_services.display.StatusView())
                view->RemoveDeviceRows(port);
        } else if (record.kind == kNotifyDeviceError && record.result == kResultDeviceError) {
            // The code is converted to unsigned so that %X shows its 32-bit pattern: -1 appears as
            // 0xFFFFFFFF.
            const std::string box = fmt::sprintf("Device %s error: %s Error Code is:0x%X", port, message,
                                                 uint32_t(record.value));
            Log(record.deviceNumber, "Target Debug Message : \\" + box + "\\");
            m_services.prompter.Show(box, {}, bhctl::BoxIcon::Information);
        } else if (record.kind == kNotifyDeviceError) {
            Log(record.deviceNumber, "Target Debug Message : \\" + message + "\\");
        }
    } else {
        OnResultZero(record, text);
    }
    // Stored last, because the percentage rule above compares with the kind of the record before.
    m_lastKind = record.kind;
}
