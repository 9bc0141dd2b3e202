/*
 * Builds the whole program around one call: the command line is checked first, then the prompter,
 * file chooser, dialog launchers, documents, engine link, engine and application object are
 * created as locals and wired by reference. Control passes to the application object's start-up,
 * then to the caller's hook, then to the event loop, whose result becomes the exit status. Locals
 * die in reverse order, so the application object goes before the engine, and the engine before
 * the link it reports to.
 */
#include "burnhold/program/program_main.h"

#include "burnhold/core/command_line.h"
#include "burnhold/core/crash_report.h"
#include "burnhold/core/data_folder.h"
#include "burnhold/core/program_log.h"
#include "burnhold/editors/core/sample_key_words.h"
#include "burnhold/editors/widgets/editor_launchers.h"
#include "burnhold/widgets/burnhold_app.h"
#include "burnhold/widgets/engine_link.h"
#include "burnhold/widgets/main_frame.h"
#include "burnhold/widgets/qt_document_templates.h"
#include "burnhold/widgets/qt_ports.h"
#include "imagetools/base/log.h"

#include <QApplication>
#include <QSettings>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

void LibraryLine(const char* text)
{
    PrintZMRBHDLog(text);
}

}  // namespace

int RunBurnhold(int argc, char** argv, burnhold_engine::EngineEnvironment environment,
                const BurnholdProgramHooks& hooks)
{
    // The usage needs no window system.
    if (commandline::AsksForHelp(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc))) {
        std::printf("%s\n", commandline::kUsage);
        return 0;
    }
    // QApplication takes its own options out of the command line, so the arguments are read back
    // from it rather than from argv.
    QApplication application(argc, argv);
    QStringList arguments = QApplication::arguments();
    if (!arguments.isEmpty())
        arguments.removeFirst();
    const commandline::Parsed parsed = commandline::Parse(ToStrings(arguments));
    if (parsed.action == commandline::Action::Refuse) {
        std::fprintf(stderr, "%s\n%s\n", parsed.error.c_str(), commandline::kUsage);
        return 2;
    }
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setOrganizationName(QStringLiteral("Velkora"));
    QApplication::setApplicationName(QStringLiteral("Burnhold"));

    const std::string reportFolder = GetProgramDataFolder().folder;
    if (!crashreport::Install(reportFolder, BURNHOLD_VERSION))
        std::fprintf(stderr, "Burnhold: the crash report cannot be set up\n");
    SetLibraryLogSink(&LibraryLine);

    // A default QSettings finds its storage through the organization and application names, so
    // both must be set before this line.
    QSettings settings;
    bhctl::QtPrompter screenBoxes;
    bhctl::Prompter& prompter = hooks.prompter != nullptr ? *hooks.prompter : screenBoxes;
    QtBlfFileChooser files;
    // The key dialogs' sample words ship beside the program; without them
    // the sample buttons say so and everything else works.
    std::string samplesError;
    const std::optional<SampleKeyWords> samples = LoadSampleKeyWords(
        QApplication::applicationDirPath().toStdString() + "/" + SampleKeyWords::kFileName, samplesError);
    // The launcher gets a pointer into the local optional, or null without samples; the optional
    // is declared earlier and so outlives it.
    QtChildDialogLauncher childDialogs(prompter, files, samples ? &*samples : nullptr);
    QtDialogLauncher dialogs(childDialogs);
    QtDocumentTemplates documents(prompter, files, dialogs);

    QtEngineLink link;
    environment.programFolder = reportFolder;
    environment.executablePath = QApplication::applicationFilePath().toStdString();
    environment.version = BURNHOLD_VERSION;
    environment.notifier = &link;
    environment.callback = link.Callback();
    // The caller must have set the clock, as it is dereferenced here unchecked.
    Clock& clock = *environment.clock;
    burnhold_engine::CDownloadEngineWin engine(environment);
    WinEngineAdapter adapter(engine);

    AppServices services{prompter, files, dialogs, documents, settings, {}, reportFolder};
    services.engine = &adapter;
    services.engineLink = &link;
    services.clock = &clock;
    CBurnholdApp app(services);
    // The frame does not exist until InitInstance makes it, so the documents get a function to ask
    // later, not a pointer now.
    documents.SetMainFrameSource([&app] { return app.MainFrame(); });
    // A start that only handed its BLF to a running instance also ends here, with status 0.
    if (!app.InitInstance(arguments))
        return 0;
    screenBoxes.SetParent(app.MainFrame());
    files.SetParent(app.MainFrame());
    childDialogs.SetParent(app.MainFrame());
    if (hooks.started)
        hooks.started(app);
    const int status = QApplication::exec();
    SetLibraryLogSink(nullptr);
    return status;
}
