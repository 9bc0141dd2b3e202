// How the program looks on any desktop: the style its tests draw with (a
// user's desktop style would draw it unlike every checked screenshot) and
// its icon.
#pragma once

#include <QIcon>

// The program's icon: a test bench with a radio mast, drawn here.
QIcon AirbenchIcon();
// The style and the icon of every window; after the QApplication exists.
void SetProgramLook();
