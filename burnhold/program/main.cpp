// Burnhold: the desktop downloader.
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
#include "download/burnhold/download_engine_win.h"
#include "download/linux/netlink_hotplug.h"
#include "download/linux/usbfs_backend.h"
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

std::vector<std::string> Arguments(const QStringList& list)
{
    std::vector<std::string> out;
    for (const QString& item : list)
        out.push_back(item.toStdString());
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    // The usage needs no window system.
    if (commandline::AsksForHelp(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc))) {
        std::printf("%s\n", commandline::kUsage);
        return 0;
    }
    QApplication application(argc, argv);
    QStringList arguments = QApplication::arguments();
    if (!arguments.isEmpty())
        arguments.removeFirst();
    const commandline::Parsed parsed = commandline::Parse(Arguments(arguments));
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

    QSettings settings;
    bhctl::QtPrompter prompter;
    QtBlfFileChooser files;
    // The key dialogs' sample words ship beside the program; without them
    // the sample buttons say so and everything else works.
    std::string samplesError;
    const std::optional<SampleKeyWords> samples = LoadSampleKeyWords(
        QApplication::applicationDirPath().toStdString() + "/" + SampleKeyWords::kFileName, samplesError);
    QtChildDialogLauncher childDialogs(prompter, files, samples ? &*samples : nullptr);
    QtDialogLauncher dialogs(childDialogs);
    QtDocumentTemplates documents(prompter, files, dialogs);

    // Real USB devices only: the simulated ones are for the demo form.
    QtEngineLink link;
    UsbfsBackend backend;
    NetlinkHotplugSource hotplug;
    burnhold_engine::EngineEnvironment environment;
    environment.backend = &backend;
    environment.hotplug = &hotplug;
    environment.clock = &SystemClock();
    environment.programFolder = reportFolder;
    environment.executablePath = QApplication::applicationFilePath().toStdString();
    environment.version = BURNHOLD_VERSION;
    environment.notifier = &link;
    environment.callback = link.Callback();
    burnhold_engine::CDownloadEngineWin engine(environment);
    WinEngineAdapter adapter(engine);

    AppServices services{prompter, files, dialogs, documents, settings, {}, reportFolder};
    services.engine = &adapter;
    services.engineLink = &link;
    services.clock = &SystemClock();
    CBurnholdApp app(services);
    documents.SetMainFrameSource([&app] { return app.MainFrame(); });
    if (!app.InitInstance(arguments))
        return 0;
    prompter.SetParent(app.MainFrame());
    files.SetParent(app.MainFrame());
    childDialogs.SetParent(app.MainFrame());
    const int status = QApplication::exec();
    SetLibraryLogSink(nullptr);
    return status;
}
