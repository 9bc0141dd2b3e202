// burnhold_demo: Burnhold against simulated devices. The scenario file
// (--sim-scenario FILE, the first two arguments) gives the devices and the
// USB ids they answer to; the rest of the command line is Burnhold's, with
// two options of the demo form's own:
//   --sim-unattended        every message box is printed on the console and
//                           answered Yes/OK; the program ends when its first
//                           run ends (exit status 0 after a pass, else 1)
//   --sim-screenshot FILE   the window is saved as a PNG image at that end
// With both, the demo runs without anyone at the screen (even offscreen).

#include "burnhold/controls/core/ports.h"
#include "burnhold/program/program_main.h"
#include "burnhold/widgets/burnhold_app.h"
#include "burnhold/widgets/main_frame.h"
#include "sim/burnhold_station.h"

#include <QApplication>
#include <QPixmap>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Boxes on the console, each answered as a user who agrees would.
class ConsolePrompter : public bhctl::Prompter {
public:
    void Show(const std::string& text, const std::string&, bhctl::BoxIcon) override
    {
        Print("box", text, "OK");
        if (text.rfind("Elapsed time: ", 0) == 0)
            passed = true;
    }
    bhctl::BoxAnswer Ask(const std::string& text, const std::string&, bhctl::BoxIcon, bool) override
    {
        Print("question", text, "Yes");
        return bhctl::BoxAnswer::Yes;
    }
    bhctl::BoxAnswer Confirm(const std::string& text, const std::string&, bhctl::BoxIcon) override
    {
        Print("question", text, "OK");
        return bhctl::BoxAnswer::Ok;
    }
    bool passed = false;

private:
    static void Print(const char* kind, const std::string& text, const char* answer)
    {
        std::printf("[%s] %s -> %s\n", kind, text.c_str(), answer);
        std::fflush(stdout);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    sim::DemoStation station(argc, argv, "burnhold", sim::DemoStation::Form::Bus);
    if (!station.Ok())
        return 1;
    bool unattended = false;
    std::string screenshot;
    std::vector<char*> args;
    const std::vector<const char*>& given = station.ProgramArgs();
    for (size_t i = 0; i < given.size(); ++i) {
        if (i > 0 && std::strcmp(given[i], "--sim-unattended") == 0) {
            unattended = true;
        } else if (i > 0 && std::strcmp(given[i], "--sim-screenshot") == 0) {
            if (i + 1 == given.size()) {
                std::printf("--sim-screenshot needs a file name\n");
                return 1;
            }
            screenshot = given[++i];
        } else {
            // The strings are the process's own arguments.
            args.push_back(const_cast<char*>(given[i]));
        }
    }
    // Unattended, the run is the one a BLF named at start begins.
    if (unattended && args.size() < 2) {
        std::printf("--sim-unattended needs the BLF file to burn\n");
        return 1;
    }
    args.push_back(nullptr);
    int count = static_cast<int>(args.size()) - 1;

    ConsolePrompter console;
    BurnholdProgramHooks hooks;
    if (unattended)
        hooks.prompter = &console;
    hooks.started = [&](CBurnholdApp& app) {
        CMainFrame* frame = app.MainFrame();
        if (!unattended || frame == nullptr)
            return;
        // The BLF named at start has begun its run by now, or failed to.
        // Once the run ended, the window is saved and the program ends
        // (the log pane takes its last lines in its own turns first).
        auto* watch = new QTimer(frame);
        QObject::connect(watch, &QTimer::timeout, frame, [frame, watch, &screenshot] {
            if (frame->DownloadState() != 0)
                return;
            watch->stop();
            QTimer::singleShot(500, frame, [frame, &screenshot] {
                if (!screenshot.empty() && !frame->grab().save(QString::fromStdString(screenshot), "PNG"))
                    std::printf("the window could not be saved as %s\n", screenshot.c_str());
                // Ends the event loop without the exit's save question: the
                // board's file stays as it was.
                QCoreApplication::exit(0);
            });
        });
        watch->start(50);
    };
    const int status = RunBurnhold(count, args.data(), sim::BurnholdEnvironment(station), hooks);
    if (!unattended || status != 0)
        return status;
    std::printf("%s\n", console.passed ? "The run passed." : "The run did not pass.");
    return console.passed ? 0 : 1;
}
