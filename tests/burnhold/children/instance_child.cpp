// Burnhold's start-up with documents that only record what was asked of
// them, one line each in <folder>/record.txt:
//   burnhold_instance_child <folder> [argument]
// The folder stands for the program folder.
#include "burnhold/support/recording_documents.h"
#include "burnhold/widgets/burnhold_app.h"
#include "imagetools/base/program_folder.h"

#include <QApplication>
#include <QSettings>

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace {

// Filled in by main before it builds the first object that can call Record, since the path has to
// be known when the first line is written.
std::string g_record;

// Opens, appends and closes for every line, so nothing is left in a buffer when the process ends.
// The process id in front tells apart the lines of several children that share one folder: process
// 4711 writes "4711 Ready".
void Record(const std::string& line)
{
    const int fd = ::open(g_record.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    // Built as one text and sent with one write on an O_APPEND descriptor, so that lines of
    // children running side by side do not mix.
    const std::string text = std::to_string(::getpid()) + " " + line + "\n";
    if (::write(fd, text.data(), text.size()) < 0) {
        // Nothing more to do: the test sees the line missing.
    }
    ::close(fd);
}

class RecordingPrompter : public bhctl::Prompter {
public:
    void Show(const std::string& text, const std::string&, bhctl::BoxIcon) override { Record("Box " + text); }
    // Answers No at once, so a question during start-up cannot hold the child; the record shows
    // that it was asked.
    bhctl::BoxAnswer Ask(const std::string& text, const std::string&, bhctl::BoxIcon, bool) override
    {
        Record("Ask " + text);
        return bhctl::BoxAnswer::No;
    }
};

class NoFiles : public BlfFileChooser {
public:
    std::optional<std::string> ChooseOpen(const std::string&, const std::string&, const std::string&) override
    {
        return std::nullopt;
    }
    std::optional<std::string> ChooseSave(const std::string&, const std::string&, const std::string&,
                                          const std::string&) override
    {
        return std::nullopt;
    }
    std::optional<BlfSaveChoice> ChooseBlfSaveAs(const std::string&) override { return std::nullopt; }
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    QApplication application(argc, argv);
    const std::string folder = argv[1];
    g_record = folder + "/record.txt";
    // Installed before the app and its documents exist, so that a request for the program folder
    // made while they are built already gets the test's folder.
    SetProgramFolderProvider([folder] { return folder; });

    bhtest::RecordingDocuments documents(Record);
    RecordingPrompter prompter;
    NoFiles files;
    CancellingDialogLauncher dialogs;
    QSettings settings(QString::fromStdString(folder + "/settings.ini"), QSettings::IniFormat);
    // Declared after the services it is handed, and so destroyed before them.
    CBurnholdApp app(AppServices{prompter, files, dialogs, documents, settings, {}, {}});
    app.SetStartDownload([] { Record("StartDownload"); });
    QObject::connect(&app, &CBurnholdApp::HandOverHandled,
                     [](const QString& opened) { Record("HandOver " + opened.toStdString()); });
    QStringList arguments;
    if (argc > 2)
        arguments.append(QString::fromLocal8Bit(argv[2]));
    // Both ways out can give exit code 0, so the last line, Ended or Ready, is what tells them
    // apart.
    if (!app.InitInstance(arguments)) {
        Record("Ended");
        return 0;
    }
    Record("Ready");
    return QApplication::exec();
}
