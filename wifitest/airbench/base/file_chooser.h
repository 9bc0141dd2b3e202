// The file dialogs behind a seam, so tests choose the file. Installed
// like the message boxes: the program uses the Qt dialog, a test installs a
// scripted chooser and fails on a dialog it did not expect.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

class QWidget;

namespace airbench {

class FileChooser {
public:
    virtual ~FileChooser() = default;
    // The chosen file, or nothing when the user cancels. `filter` is the
    // dialog's own form ("*.txt", "Text files (*.txt)").
    virtual std::optional<std::filesystem::path> OpenFile(const std::filesystem::path& initialFolder,
                                                          const std::string& filter) = 0;
    // A file to write, which need not exist yet: the dialog starts in
    // `initialFolder` with `initialName` filled in; a name chosen without an
    // extension gets `defaultSuffix` ("txt").
    virtual std::optional<std::filesystem::path> SaveFile(const std::filesystem::path& initialFolder,
                                                          const std::string& initialName,
                                                          const std::string& defaultSuffix,
                                                          const std::string& filter) = 0;
};

// A modal QFileDialog on `parent`.
class QtFileChooser : public FileChooser {
public:
    explicit QtFileChooser(QWidget* parent = nullptr) : m_parent(parent) {}
    std::optional<std::filesystem::path> OpenFile(const std::filesystem::path& initialFolder,
                                                  const std::string& filter) override;
    std::optional<std::filesystem::path> SaveFile(const std::filesystem::path& initialFolder,
                                                  const std::string& initialName, const std::string& defaultSuffix,
                                                  const std::string& filter) override;

private:
    QWidget* m_parent;
};

// The chooser the program uses unless a test installs its own; never null.
FileChooser& AppFiles();
// Installs `chooser` (null: back to the Qt dialog). The caller keeps it alive.
void SetAppFiles(FileChooser* chooser);

// The folder of the running program: where the file dialogs start.
std::filesystem::path ProgramFolder();
// Tests put the program's folder where their files are (empty: back to the
// program's own).
void SetProgramFolder(const std::filesystem::path& folder);

}  // namespace airbench
