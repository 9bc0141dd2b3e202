/*
 * Finds out whether a connected device is running its BootRom or a BootLoader, and picks the
 * images to match. GetDeviceBootType sends the preamble, asks for the target message and then the
 * version, and matches the version fields against a table. SetDeviceType records the result in the
 * device and its session, and for a BootLoader ChooseImageSet then selects by the reported memory.
 * ReportTargetMessage stands apart: it turns a message from the target into log lines,
 * notifications and a decision to go on or stop.
 */
#include "download/burnhold/download_engine_win.h"
#include "download/burnhold/engine_logs.h"
#include "download/linux/boot_rom_versions.h"

#include <cctype>
#include <cstring>

namespace burnhold_engine {

namespace {

// Text of nothing but white space gives an empty string. The casts matter because isspace is
// undefined for negative char values.
std::string Trim(const std::string& text)
{
    size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

// Turns a little-endian word into readable order: the bytes "4321" give "1234". The result always
// has four characters, zero bytes included.
std::string Reversed4(const uint8_t* p)
{
    return std::string{char(p[3]), char(p[2]), char(p[1]), char(p[0])};
}

// Text shorter than the prefix does not match; an empty prefix matches everything.
bool StartsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

}  // namespace

// The first row for the platform settles the answer: 2 if date, processor and version all begin
// with its texts, 1 if any differs. 0 means the table has no row for the platform.
int GetBootTypeFromVersion(int32_t platformType, const std::string& date, const std::string& version,
                           const std::string& processor)
{
    for (size_t i = 0; i < kBootRomVersionTableSize; ++i) {
        const BootRomVersionEntry& row = kBootRomVersionTable[i];
        if (row.platformType != platformType)
            continue;
        return StartsWith(date, row.date) && StartsWith(processor, row.processor) &&
                       StartsWith(version, row.version)
                   ? 2
                   : 1;
    }
    return 0;
}

// Works without a session, unlike GetDeviceBootType. Every type other than kDeviceBootLoader is
// announced as BootRom.
void CDownloadEngineWin::SetDeviceType(int32_t type, DeviceContextWin& device)
{
    device.deviceType = type;
    if (device.session)
        device.session->bootType = type;
    const char* text = type == kDeviceBootLoader ? "Open an BootLoader Device" : "Open an BootRom Device";
    Notify(&device, kNotifyMessage, text);
    LogF(device.log, "\n%s\n", text);
}

// device.session must be set, as it is dereferenced at once. False means the type was not
// established or no image set fits.
bool CDownloadEngineWin::GetDeviceBootType(DeviceContextWin& device)
{
    FILE* log = device.log;
    COrvCommWin& session = *device.session;
    if (singleDevice)
        Notify(&device, kNotifyMessage, "Getting type of Device");
    LogText(log, "\nGetting type of Device\n");
    FlushLog(log);
    // Reset first, so that an early return does not leave the type of a former attempt.
    device.deviceType = kDeviceUnknown;

    // The session keeps pointers into the device and, for a custom preamble, into this engine;
    // both must outlive their use there.
    session.node = &device.node;
    LogText(log, "\nGet Device Type\n");
    if (customPreambleMode)
        session.customPreamble = &customPreamble;
    if (platformType == 9)
        m_env.clock->SleepMs(1000);

    OrvStatus reply;
    if (!session.SendPreamble(reply, customPreambleMode)) {
        LogText(log, "\n SendPreamble failed in GetDeviceBootType\n");
        if (singleDevice)
            Notify(&device, kNotifyMessage, " SendPreamble failed in GetDeviceBootType ");
        return false;
    }
    // One reply object serves all three exchanges, so the preamble's content is cleared before
    // byte 4 is set.
    reply.Clear();
    reply.raw[4] = 1;
    if (!session.GetTargetMessage(reply))
        return false;
    LogText(log, "\nGetting Version...\n");
    reply.raw[4] = 1;
    if (!session.GetVersion(reply)) {
        LogText(log, "\nGetting Version failed\n");
        return false;
    }
    if (reply.Status() != 0) {
        session.bootType = 0;
        device.deviceType = kDeviceUnknown;
        if (singleDevice)
            Notify(&device, kNotifyMessage, "Can't get response from Target when getting type of device");
        LogText(log, "\nUnknown Device\n");
        return false;
    }
    // The three fields read below take 12 bytes: version at 6 to 9, date at 10 to 13, processor at
    // 14 to 17.
    if (reply.Len() < 12) {
        if (singleDevice) {
            Notify(&device, kNotifyDeviceError, "Get device type failed.");
            NotifyResult(&device, kNotifyMessage, "Get device type failed.", kResultOther);
        }
        LogText(log, "\nGet device type failed.\n");
        return false;
    }

    const uint8_t* r = reply.raw;
    const OrvVersionInfo info = DecodeGetVersion(reply);
    const std::string version = Trim(Reversed4(r + 6));
    // The date is compared as hexadecimal text: the word 0x20120315 becomes "20120315".
    const std::string date = Trim(Format("%08X", OrvGetLe32(r + 10)));
    const std::string processor = Trim(Reversed4(r + 14));
    LogF(log, "\nVersion: %c%c%c%c", r[9], r[8], r[7], r[6]);
    LogF(log, "\nDate: %08X", OrvGetLe32(r + 10));
    LogF(log, "\nProcessor: %c%c%c%c", r[17], r[16], r[15], r[14]);
    FlushLog(log);

    const int type = GetBootTypeFromVersion(platformType, date, version, processor);
    if (type == 0) {
        if (singleDevice)
            Notify(&device, kNotifyDeviceError, "Unkown Device");
        LogText(log, "\nUnkown Device\n");
        return false;
    }
    const std::string text = std::string(type == 2 ? "BootLoader," : "BootRom,") + "Processor: " + processor +
                             Format(",FlashID: 0x%x", info.emmcSizeGiB);
    SetDeviceType(type, device);
    Notify(&device, kNotifyMessage, text);

    // The type is already recorded and announced here, so it stays set even when no image set is
    // found. A BootRom device skips the selection.
    if (type == kDeviceBootLoader && !ChooseImageSet(device, info))
        return false;
    LogText(log, "\n");
    FlushLog(log);
    return true;
}

bool CDownloadEngineWin::ChooseImageSet(DeviceContextWin& device, const OrvVersionInfo& info)
{
    FILE* log = device.log;
    // Each line must end in a newline: the log keeps it, the notifications get the text without
    // it.
    const auto refuse = [&](const std::string& line) {
        LogText(log, line);
        const std::string text = line.substr(0, line.size() - 1);
        Notify(&device, kNotifyDeviceError, text);
        NotifyResult(&device, kNotifyMessage, text, kResultOther);
        return false;
    };
    // Used only in messages: vendor 1 with size code 6 shows as 0x106. The selection takes the two
    // parts separately.
    const uint32_t ddrKey = info.ddrVendorId * 256 | info.ddrSizeCode;
    const int32_t vendor = int32_t(info.ddrVendorId);
    const int32_t code = int32_t(info.ddrSizeCode);
    if (flashType == 1) {
        if (multiDdrCount > 0 && !info.ddrReported)
            return refuse("OBM don't suppport multiple DDR feature.\n");
        if (multiEmmcCount > 1 && !info.emmcReported)
            return refuse("OBM don't suppport multiple eMMC feature.\n");
        // 0 means a set was selected, 1 that the DDR is not configured; other answers are reported
        // as an InitialBL problem.
        const int answer = SelectImageSet(device, vendor, code, int32_t(info.emmcSizeGiB));
        if (answer == 0)
            return true;
        const std::string text =
            answer == 1
                ? Format("DDRType is not found , OBM read vendor DDR Pid 0x%x, can't find it in blf configure \n",
                         ddrKey)
                : std::string("InitialBL have issue\n");
        LogText(log, text);
        Notify(&device, kNotifyDeviceError, text);
        NotifyResult(&device, kNotifyMessage, text, kResultOther);
        return false;
    }
    // These flash types select by DDR alone, and a missing match is logged here without a
    // notification.
    if (flashType == 0 || flashType == 4) {
        if (multiDdrCount > 0 && !info.ddrReported)
            return refuse("OBM don't suppport multiple DDR feature.\n");
        if (SelectImageSetByDdr(device, vendor, code) == 0)
            return true;
        LogF(log, "DDRType is not found , OBM read vendor DDR Pid 0x%x, can't find it in blf configure \n", ddrKey);
        return false;
    }
    // Other flash types take the first set, or null when there is none, and still succeed. The
    // pointer is borrowed: fbfImageSets keeps ownership.
    device.selectedImageSet = fbfImageSets.empty() ? nullptr : fbfImageSets.front().get();
    return true;
}

// Byte 6 tells the kind: 1 is an error and gives false, 0 a notification, and others pass with
// true. value is filled in each case, so the caller can read it after a false too.
bool CDownloadEngineWin::ReportTargetMessage(DeviceContextWin& device, const OrvStatus& reply, uint32_t& value)
{
    FILE* log = device.log;
    value = OrvGetLe32(reply.raw + 8);
    const uint8_t kind = reply.raw[6];
    if (kind != 0 && kind != 1) {
        FlushLog(log);
        return true;
    }
    if (kind == 1) {
        std::string text;
        if (const char* name = LookupOrvErrorCode(value))
            text = Format("\nOrvlink Error: %s 0x%X\n", name, value).substr(0, 1023);
        else
            text = Format("\nOrvlink Error Code: 0x%X\n", value);
        NotifyDeviceError(&device, text, int32_t(value));
        LogText(log, text);
        Notify(&device, kNotifyMessage, text);
        return false;
    }
    if (const char* text = LookupOrvNotification(value)) {
        LogText(log, Format("\nOrvlink Notification: %s ,Notification code is :0x%X\n", text, value).substr(0, 1023));
        Notify(&device, kNotifyMessage, text);
    }
    else {
        LogF(log, "\nNotification Code: 0x%X\n", value);
        FlushLog(log);
        Notify(&device, kNotifyMessage, Format("\nNotification Code: 0x%X\n", value));
    }
    // A notification also stops the work if it announces an erase or reset that was not requested:
    // value 4 passes with eraseAll set and gives false without it. The notification itself has
    // been reported by then, and the device error carries code 0 instead of the value.
    const char* unexpected = nullptr;
    if (value == 4 && !eraseAll)
        unexpected = "Do unexpected erase all flash in OBM";
    else if (value == 3 && !resetBbt)
        unexpected = "Do unexpected ResetBBT in OBM";
    else if (value == 7 && !eraseOnly)
        unexpected = "Do unexpected erase all flash without burning in OBM";
    if (!unexpected)
        return true;
    const std::string text = std::string(unexpected) + " ";
    NotifyDeviceError(&device, text, 0);
    Notify(&device, kNotifyMessage, text);
    LogF(log, "\n %s\n", unexpected);
    FlushLog(log);
    return false;
}

}  // namespace burnhold_engine
