/*
 * Reads two values from the settings file, hands them to the main window and runs it until it
 * closes. They must be applied before DoModal, which returns only then.
 */
#include "wifitest/airbench/startup.h"

#include "wifitest/airbench/base/ini_reader.h"
#include "wifitest/airbench/main_sheet.h"

StartupSettings ReadStartupSettings(const std::filesystem::path& settingsFile)
{
    const PrivateProfile profile = PrivateProfile::Load(settingsFile);
    StartupSettings s;
    s.mode = profile.GetInt("General", "Mode", 0);
    // A mode with both low bits clear is replaced by 1: 4 becomes 1, while 6 stays 6.
    if ((s.mode & 3) == 0)
        s.mode = 1;
    s.maxFlashTxPower = profile.GetInt("General", "MaxFlashTxPower", 100);
    return s;
}

void ApplyStartupSettings(CMainSheet& sheet, const StartupSettings& settings)
{
    sheet.setWindowTitle(QStringLiteral("TNL46xx 3.6 - 2018/11/14"));
    sheet.m_general.m_mode = settings.mode;
    sheet.m_flash.m_nMaxFlashTxPower = settings.maxFlashTxPower;
}

int InitInstance(const std::filesystem::path& program)
{
    CMainSheet sheet(QString(), nullptr, 0);
    ApplyStartupSettings(sheet, ReadStartupSettings(SettingsFileFor(program)));
    sheet.DoModal();
    return 0;
}
