/*
 * Runs the download for one typed device on that device's own thread and reports how it went. Both
 * bodies follow one path: announce the start, hand an image list to OrvlinkDownload, turn its
 * result into notifications and log lines, and end through EndDeviceThread. BootRom also switches
 * an upload run over to the direct path once its images are in.
 */
#include "download/burnhold/device_threads.h"
#include "download/burnhold/engine_logs.h"

namespace burnhold_engine {

void BootRom(CDownloadEngineWin& engine, DeviceContextWin& device)
{
    engine.DebugOutput("Enter BootRomIOThread\n");
    engine.Notify(&device, kNotifyInitialization, "Initialization ");
    engine.Notify(&device, kNotifyMessage, "Enter BootRom Thread");
    LogText(device.log, "\nEnter BootRom Thread\n");
    const bool ok = engine.OrvlinkDownload(device, engine.bootRomImageList);
    if (ok) {
        engine.Notify(&device, kNotifyBurning, "DownLoad Images to BootRom Completed", 100);
        LogText(device.log, "\nDownLoad Images to BootRom Completed\n");
        // From now on this device, and every device found after it, goes
        // straight to the upload.
        if (engine.uploadMode)
            engine.uploadWithBootRom = false;
    }
    else {
        engine.NotifyResult(&device, kNotifyMessage, "Abnormal Termination in BootRom", kResultStepFailed);
        // With several devices, DeliverRecord drops the message record above for a boot ROM but
        // lets this abort through, so the failure still shows.
        engine.NotifyResult(&device, kNotifyAbort, "Abnormal Termination in BootRom", kResultAbnormalEnd);
        LogText(device.log, "\nAbnormal Termination in BootRom\n");
    }
    // The device is given up here and may be freed at once, so nothing after this call may touch
    // it; DebugOutput uses the engine alone.
    engine.EndDeviceThread(device, !ok, "\nclose BootRom USB handle\n\nExit BootRom Thread\n");
    engine.DebugOutput("BootRomIO return\n");
}

void BootLoader(CDownloadEngineWin& engine, DeviceContextWin& device)
{
    engine.DebugOutput("Enter BootLoaderIOThread\n");
    LogText(device.log, "\nEnter BootLoader Thread\n");
    engine.Notify(&device, kNotifyInitialization, "Initialization ");
    // One device per run in single-device mode.
    if (engine.singleDevice)
        engine.noMoreDevices = true;
    const bool ok = engine.OrvlinkDownload(device, device.selectedImageSet);
    if (ok) {
        engine.Notify(&device, kNotifyPassed, "BootLoader DownLoad Successfully", 100);
    }
    else {
        LogText(device.log, "\nAbnormal Termination in BootLoader\n");
        // The session has to be read before EndDeviceThread, since it goes together with the
        // device.
        if (device.session && device.session->oldDriver) {
            engine.MessageBox("Error:Please update your Orvlink.sys to support Fast Download!!!!");
            LogText(device.log, "\nError:Please update your Orvlink.sys to support Fast Download!!!!, BHD exit to "
                                "let user update driver\n");
        }
        engine.NotifyResult(&device, kNotifyAbort, "Image DownLoad Failed...", kResultAbnormalEnd);
    }
    engine.EndDeviceThread(device, !ok, "\nclose BootLoader USB handle\n\nBootLoader Thread Completed!\n");
    engine.DebugOutput("BootLoaderLoader return\n");
}

}  // namespace burnhold_engine
