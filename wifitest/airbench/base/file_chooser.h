// The open-file dialog behind a seam, so tests choose the file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

class QWidget;

class FileChooser {
public:
    virtual ~FileChooser() = default;
    // The chosen file, or nothing when the user cancels. `filter` is of the
    // form "Text files (*.txt)".
    virtual std::optional<std::filesystem::path> OpenFile(const std::filesystem::path& initialFolder,
                                                          const std::string& filter) = 0;
};

class QtFileChooser : public FileChooser {
public:
    explicit QtFileChooser(QWidget* parent = nullptr) : m_parent(parent) {}
    std::optional<std::filesystem::path> OpenFile(const std::filesystem::path& initialFolder,
                                                  const std::string& filter) override;

private:
    QWidget* m_parent;
};
