// Scripted stand-ins for the ports of Burnhold's tests: each box, file
// dialog (burnhold/controls/support) and editor dialog answers from a queue
// the test fills, and one the test did not expect fails it. Also a main
// frame of plain fields for the BLF document's tests (the recording
// DocumentTemplates is beside it).
#pragma once

#include "burnhold/controls/support/scripted_controls.h"
#include "burnhold/core/blf_frame_state.h"
#include "burnhold/core/ports.h"
#include "burnhold/support/recording_documents.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace bhtest {

using ScriptedPrompter = bhctltest::ScriptedPrompter;

// The controls' file dialogs and the BLF Save As, whose answer carries the
// line-break entry's text.
class ScriptedFileChooser : public bhctltest::ScriptedFileChooserFor<BlfFileChooser> {
public:
    // Logs the request before taking the answer, so an initial path of a.blf appears in requests
    // as "SaveAs|a.blf". An answer without a path means the user cancelled and becomes nullopt;
    // its extra text is then dropped.
    std::optional<BlfSaveChoice> ChooseBlfSaveAs(const std::string& initial) override
    {
        requests.push_back("SaveAs|" + initial);
        const Answered answer = Take();
        if (!answer.path)
            return std::nullopt;
        return BlfSaveChoice{*answer.path, answer.extra};
    }
};

// The editor dialogs from a script: each expected call names its dialog
// and a step that edits what the dialog was given (as a user would) and
// says how it closed. A dialog out of turn fails the test and is
// cancelled.
class ScriptedDialogLauncher : public DialogLauncher {
public:
    using EditImageStep = std::function<DialogResult(const std::string& title, BlfFrameState&, CImageDescription&,
                                                     std::string& imageSizeToHash)>;
    using GeneralConfigStep = std::function<DialogResult(int mode, int platformType, bool anyNandConfig,
                                                         BlfSettings&)>;
    using FrameStep = std::function<DialogResult(BlfFrameState&)>;
    using NandStep = std::function<DialogResult(std::vector<std::unique_ptr<NandImageList>>&,
                                                const std::vector<std::string>& candidateIds)>;
    using EmmcStep = std::function<DialogResult(std::vector<std::unique_ptr<EmmcImageList>>&,
                                                const std::vector<std::string>& candidateIds)>;
    using JtagStep = std::function<DialogResult(BlfFrameState&, std::string& jtagKeyFilePath)>;

    // Reports each step still queued, so a test that never reached an expected dialog fails
    // without having to check Done itself. As a fixture member the launcher is destroyed while its
    // test is still the current one, so the failures count against that test. ADD_FAILURE does not
    // stop the loop, and all leftovers are listed.
    ~ScriptedDialogLauncher() override
    {
        for (const Step& step : m_steps)
            ADD_FAILURE() << "expected dialog not opened: " << step.dialog;
    }

    // All the Expect methods feed one queue, so the order holds across different dialogs, not just
    // within one kind. The name queued here must equal the one the matching override passes to
    // Run, and the step type must be the one that override asks for.
    void ExpectEditImage(EditImageStep step) { m_steps.push_back({"EditImage", std::move(step)}); }
    void ExpectGeneralConfig(GeneralConfigStep step) { m_steps.push_back({"GeneralConfig", std::move(step)}); }
    // TimHeader, EraseOnly, SkipBlock and Upload share one step type, so only the queued name
    // tells them apart.
    void ExpectTimHeader(FrameStep step) { m_steps.push_back({"TimHeader", std::move(step)}); }
    void ExpectEraseOnly(FrameStep step) { m_steps.push_back({"EraseOnly", std::move(step)}); }
    void ExpectSkipBlock(FrameStep step) { m_steps.push_back({"SkipBlock", std::move(step)}); }
    void ExpectMultiNandConfig(NandStep step) { m_steps.push_back({"MultiNandConfig", std::move(step)}); }
    void ExpectMultiEmmcConfig(EmmcStep step) { m_steps.push_back({"MultiEmmcConfig", std::move(step)}); }
    void ExpectUpload(FrameStep step) { m_steps.push_back({"Upload", std::move(step)}); }
    void ExpectJtagEnabled(JtagStep step) { m_steps.push_back({"JtagEnabled", std::move(step)}); }
    // Lets a test check in mid-course that everything expected so far has been opened; the
    // destructor makes the same check at the end.
    bool Done() const { return m_steps.empty(); }

    // Every dialog opened, in order, with the title where it has one.
    std::vector<std::string> opened;

    // The log entry is made before the script is consulted, so an unexpected dialog also shows up
    // in opened. A title of "Add" is logged as "EditImage Add", but the script matches on
    // "EditImage" alone; a step that cares about the title must check it itself.
    DialogResult EditImage(const std::string& title, BlfFrameState& frame, CImageDescription& image,
                           std::string& imageSizeToHash) override
    {
        opened.push_back("EditImage " + title);
        return Run<EditImageStep>("EditImage", title, frame, image, imageSizeToHash);
    }
    // The settings go to the step by reference, so its edits are what the caller sees once the
    // dialog returns.
    DialogResult GeneralConfig(int mode, int platformType, bool anyNandConfig, BlfSettings& settings) override
    {
        opened.push_back("GeneralConfig");
        return Run<GeneralConfigStep>("GeneralConfig", mode, platformType, anyNandConfig, settings);
    }
    DialogResult TimHeader(BlfFrameState& frame) override { return Frame("TimHeader", frame); }
    DialogResult EraseOnly(BlfFrameState& frame) override { return Frame("EraseOnly", frame); }
    DialogResult SkipBlock(BlfFrameState& frame) override { return Frame("SkipBlock", frame); }
    DialogResult Upload(BlfFrameState& frame) override { return Frame("Upload", frame); }
    DialogResult MultiNandConfig(std::vector<std::unique_ptr<NandImageList>>& lists,
                                 const std::vector<std::string>& candidateIds) override
    {
        opened.push_back("MultiNandConfig");
        return Run<NandStep>("MultiNandConfig", lists, candidateIds);
    }
    DialogResult MultiEmmcConfig(std::vector<std::unique_ptr<EmmcImageList>>& lists,
                                 const std::vector<std::string>& candidateIds) override
    {
        opened.push_back("MultiEmmcConfig");
        return Run<EmmcStep>("MultiEmmcConfig", lists, candidateIds);
    }
    DialogResult JtagEnabled(BlfFrameState& frame, std::string& jtagKeyFilePath) override
    {
        opened.push_back("JtagEnabled");
        return Run<JtagStep>("JtagEnabled", frame, jtagKeyFilePath);
    }

private:
    using AnyStep = std::variant<EditImageStep, GeneralConfigStep, FrameStep, NandStep, EmmcStep, JtagStep>;
    // The variant's alternative is fixed by the Expect method that queued the step. Its types must
    // stay distinct, since std::get by type does not compile when a type is listed twice.
    struct Step {
        std::string dialog;
        AnyStep run;
    };

    // Common path of the dialogs that take just the frame: logs the bare name and runs the step
    // under that same name.
    DialogResult Frame(const char* dialog, BlfFrameState& frame)
    {
        opened.push_back(dialog);
        return Run<FrameStep>(dialog, frame);
    }

    // Plays the front step if it belongs to the dialog being opened. The forwarding references
    // keep lvalues as references all the way to the step, so its changes land in the caller's
    // objects rather than in copies.
    template <class Kind, class... Args>
    DialogResult Run(const std::string& dialog, Args&&... args)
    {
        // Only the front is compared, and emptiness is tested first because front() on an empty
        // deque is undefined. With TimHeader then Upload queued, opening Upload first fails with
        // "unexpected dialog: Upload (expected TimHeader)".
        if (m_steps.empty() || m_steps.front().dialog != dialog) {
            ADD_FAILURE() << "unexpected dialog: " << dialog
                          << (m_steps.empty() ? std::string() : " (expected " + m_steps.front().dialog + ")");
            // The queue is left as it was, so the expected dialog can still match later. Cancel
            // gives the calling code an ordinary result to carry on with after the failure is
            // recorded.
            return DialogResult::Cancel;
        }
        // The step is taken off the queue before it runs. One that itself leads to another dialog
        // then finds the next expected step at the front, and the function being called stays
        // alive in this local.
        Step step = std::move(m_steps.front());
        m_steps.pop_front();
        // Throws std::bad_variant_access if the queued step is of another kind than the override
        // asked for, which happens when a name is paired with the wrong step type.
        return std::get<Kind>(step.run)(std::forward<Args>(args)...);
    }

    std::deque<Step> m_steps;
};

// A main frame of plain fields.
class FakeMainFrame : public MainFrameHooks {
public:
    // Reads the same field that SetDownloadState writes, so a state set by the code under test is
    // seen by its next query, and a test can also preset it.
    int DownloadState() const override { return downloadState; }
    void SetDownloadState(int state) override { downloadState = state; }
    // This and the four queries below return fields that no method here changes; a test sets them
    // to put the frame in the condition it needs.
    bool DownloadRunning() const override { return downloadRunning; }
    bool ProgressSeen() const override { return progressSeen; }
    bool DebugMode() const override { return debugMode; }
    bool MultipleDevices() const override { return multipleDevices; }
    bool Closing() const override { return closing; }
    // Kept apart from the flags passed to ShowOptionsText, so a test can tell options that were
    // set from options that were displayed.
    void SetOptionFlags(uint32_t flags) override { optionFlags = flags; }
    void ShowOptionsText(uint32_t flags) override { shownOptions = flags; }
    void ShowResetUe(bool reset) override { resetUeShown = reset; }
    void SetCurrentBlfPath(const std::string& path) override { currentBlfPath = path; }
    // Only counts the request. Neither downloadRunning nor downloadState changes, so a test that
    // needs a download in progress must set them itself.
    void StartDownload() override { ++starts; }

    int downloadState = 0;
    bool downloadRunning = false;
    bool progressSeen = false;
    bool debugMode = false;
    bool multipleDevices = false;
    bool closing = false;
    uint32_t optionFlags = 0;
    uint32_t shownOptions = 0;
    bool resetUeShown = false;
    std::string currentBlfPath;
    int starts = 0;
};

}  // namespace bhtest
