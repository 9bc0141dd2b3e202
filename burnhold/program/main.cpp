// Burnhold: the desktop downloader.
#include "burnhold/core/command_line.h"
#include "burnhold/core/crash_report.h"
#include "burnhold/core/data_folder.h"
#include "burnhold/core/program_log.h"
#include "burnhold/widgets/burnhold_app.h"
#include "burnhold/widgets/main_frame.h"
#include "burnhold/widgets/qt_document_templates.h"
#include "burnhold/widgets/qt_ports.h"
#include "imagetools/base/log.h"

#include <QApplication>
#include <QSettings>

#include <cstdio>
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
    // The editor dialogs come with their own issue; until then each closes
    // as cancelled.
    CancellingDialogLauncher dialogs;
    QtDocumentTemplates documents(prompter, files, dialogs);
    CBurnholdApp app(AppServices{prompter, files, dialogs, documents, settings, {}, reportFolder});
    documents.SetMainFrameSource([&app] { return app.MainFrame(); });
    if (!app.InitInstance(arguments))
        return 0;
    prompter.SetParent(app.MainFrame());
    files.SetParent(app.MainFrame());
    const int status = QApplication::exec();
    SetLibraryLogSink(nullptr);
    return status;
}
