// Screenshots of widgets under test, saved as PNG files in the build tree's
// "screens" folder so a person can look at what the tests drew.
#pragma once

#include <filesystem>
#include <string>

class QWidget;

namespace it::gui {

// The folder the screenshots go to (made on first use).
std::filesystem::path ScreensFolder();

// Shows the widget if needed, grabs what it shows and saves it as
// <screens>/<name>.png. Returns the file's path, or an empty path when the
// picture could not be made or written.
std::filesystem::path SaveScreenshot(QWidget& widget, const std::string& name);

}  // namespace it::gui
