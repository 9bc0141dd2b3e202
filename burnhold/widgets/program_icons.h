#pragma once

// Burnhold's own icons, drawn at start: the program icon (window, About
// box) and the toolbar's Start and Stop, whose disabled forms are grey so
// they look different from the enabled ones in every look.

#include <QIcon>

namespace programicons {

QIcon ProgramIcon();
QIcon StartIcon();
QIcon StopIcon();

}  // namespace programicons
