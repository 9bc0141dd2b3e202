// Airbench: the WiFi production test program.
#include <QApplication>

#include "wifitest/airbench/program_look.h"
#include "wifitest/airbench/startup.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    SetProgramLook();
    return InitInstance(QCoreApplication::applicationFilePath().toStdString());
}
