#pragma once

// The doors through which a dialog's decisions reach the user: message
// boxes and file dialogs. Programs give the Qt forms of them
// (burnhold/controls/widgets/qt_ports.h); tests give scripted ones, so no
// decision ever blocks on a window nobody answers.

#include <optional>
#include <string>

namespace bhctl {

enum class BoxIcon { None, Information, Warning, Error };
enum class BoxAnswer { Ok, Yes, No, Cancel };

// Message boxes. Texts are UTF-8; an empty caption stands for the
// program's own title.
class Prompter {
public:
    virtual ~Prompter() = default;
    // A box with an OK button.
    virtual void Show(const std::string& text, const std::string& caption, BoxIcon icon) = 0;
    // A question with Yes and No (and Cancel when asked for).
    virtual BoxAnswer Ask(const std::string& text, const std::string& caption, BoxIcon icon,
                          bool withCancel) = 0;
};

// File dialogs. A filter is the dialog's own form, "Name (*.ext)", several
// joined by ";;". Nothing (nullopt) when the user cancelled.
class FileChooser {
public:
    virtual ~FileChooser() = default;
    // An existing file; `folder` may also name the file proposed.
    virtual std::optional<std::string> ChooseOpen(const std::string& title, const std::string& folder,
                                                  const std::string& filter) = 0;
    // A file to write: its folder exists, the file need not.
    virtual std::optional<std::string> ChooseSave(const std::string& title, const std::string& initial,
                                                  const std::string& filter,
                                                  const std::string& defaultSuffix) = 0;
};

}  // namespace bhctl
