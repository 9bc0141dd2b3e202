// Burnhold: the desktop downloader.
#include "burnhold/core/crash_report.h"
#include "burnhold/core/data_folder.h"
#include "burnhold/core/program_log.h"
#include "burnhold/widgets/burnhold_app.h"
#include "burnhold/widgets/main_frame.h"
#include "burnhold/widgets/qt_ports.h"
#include "imagetools/base/log.h"

#include <QApplication>
#include <QSettings>

#include <cstdio>

namespace {

// Until the BLF and download-status documents exist, opening one fails.
class NoDocuments : public DocumentTemplates {
public:
    void CloseAllDocuments() override {}
    bool OpenDownloadStatus() override { return false; }
    bool OpenBlf(const std::string&) override { return false; }
};

void LibraryLine(const char* text)
{
    PrintZMRBHDLog(text);
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setOrganizationName(QStringLiteral("Velkora"));
    QApplication::setApplicationName(QStringLiteral("Burnhold"));

    const std::string reportFolder = GetProgramDataFolder().folder;
    if (!crashreport::Install(reportFolder, BURNHOLD_VERSION))
        std::fprintf(stderr, "Burnhold: the crash report cannot be set up\n");
    SetLibraryLogSink(&LibraryLine);

    QSettings settings;
    QtPrompter prompter;
    QtFileChooser files;
    CancellingDialogLauncher dialogs;
    NoDocuments documents;
    CBurnholdApp app(AppServices{prompter, files, dialogs, documents, settings, {}, reportFolder});
    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();
    if (!app.InitInstance(arguments))
        return 0;
    prompter.SetParent(app.MainFrame());
    files.SetParent(app.MainFrame());
    const int status = QApplication::exec();
    SetLibraryLogSink(nullptr);
    return status;
}
