/*
 * Shows a widget, grabs its picture and writes that as a PNG, with an empty path for a failed grab
 * or save.
 */
#include "support/qt/screenshot.h"

#include <QApplication>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <system_error>

namespace it::gui {

std::filesystem::path ScreensFolder()
{
    std::filesystem::path folder = IT_SCREENS_DIR;
    // The error is not read: without the folder the save fails and reports it.
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return folder;
}

std::filesystem::path SaveScreenshot(QWidget& widget, const std::string& name)
{
    if (!widget.isVisible())
        widget.show();
    // Pending layout and paint events must run before the grab.
    QApplication::processEvents();
    const QPixmap picture = widget.grab();
    if (picture.isNull())
        return {};
    const std::filesystem::path file = ScreensFolder() / (name + ".png");
    if (!picture.save(QString::fromStdString(file.string()), "PNG"))
        return {};
    return file;
}

}  // namespace it::gui
