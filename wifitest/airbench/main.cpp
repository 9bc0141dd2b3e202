// Airbench: the WiFi production test program.
#include <QApplication>

#include "wifitest/airbench/startup.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    return InitInstance(QCoreApplication::applicationFilePath().toStdString());
}
