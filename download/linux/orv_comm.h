#pragma once

#include "download/linux/clock.h"
#include "download/linux/orv_protocol.h"
#include "download/linux/usb_backend.h"

#include <atomic>
#include <cstdint>
#include <cstdio>

// One Orvlink session: the host side of the protocol for one USB device.
// It opens and closes the device's port through the backend, writes request
// frames and reads replies with bounded retries, sends each command as one
// method, drains the device's pending messages around the commands and logs
// what it sees into the device log the engine gives it. Every method returns
// a success flag; none throws.
//
// One device thread uses a session. Other threads only set the exit flag,
// which every transfer tests, so a running command ends within one try.
class COrvComm {
public:
    COrvComm(UsbBackend& backend, Clock& clock);
    COrvComm(const COrvComm&) = delete;
    COrvComm& operator=(const COrvComm&) = delete;

    // Set-up and state.
    void SetBootType(int bootType) { m_bootType = bootType; }
    int GetBootType() const { return m_bootType; }
    void SetPlatformType(int platformType) { m_platformType = platformType; }
    void SetPortKind(int portKind);
    int GetPortKind() const { return m_portKind; }
    void SetPacketSize(uint32_t size);
    uint32_t GetPacketSize() const { return m_packetSize; }
    bool FastDownload(bool set, bool value);
    bool FastDownloadAck(bool set, bool value);
    void SetVerbose(bool verbose) { m_verbose = verbose; }
    // While set, a device that stays silent or keeps saying it is not ready
    // is given up after the usual number of tries instead of being waited
    // for until the session is stopped (the boot-type question).
    void SetGiveUpOnSilence(bool giveUp) { m_giveUpOnSilence = giveUp; }

    // The engine's handles: the session's own copy of the device node, the
    // device log (not owned) and the exit flag.
    void SetDevNode(const UsbDevNode& node) { m_devNode = node; }
    UsbDevNode& DevNode() { return m_devNode; }
    void SetLog(FILE* log) { m_log = log; }
    void SetExit(int exit) { m_exit.store(exit); }
    int GetExit() const { return m_exit.load(); }

    // Port and transfers.
    bool OpenUsbPort();
    // Whether the port was ever opened by this session.
    bool WasOpened() const { return m_wasOpened.load(); }
    bool CloseUsbPort();
    bool ReadUSB(OrvStatus& reply, uint32_t length);
    bool WriteUSB(const uint8_t* frame, uint32_t length);
    bool WriteUSBWithNoRsp(const uint8_t* data, uint32_t length);

    // Commands.
    bool SendPreamble(bool customised);
    bool GetVersion(OrvStatus& reply);
    bool GetBadBlockInfo(OrvStatus& reply);
    bool GetImageCrc(OrvStatus& reply);
    bool SelectImage(uint32_t& imageId);
    bool VerifyImage(bool notFound);
    bool DataHeader(uint32_t remaining, OrvStatus& reply, bool fast);
    bool Data(const uint8_t* chunk, uint32_t size);
    bool Done();
    // Whether the target refused the last Done. Done itself succeeds on a
    // refused first reply; a caller that must know the data were taken
    // (an upload with areas still to read) asks here.
    bool DoneRefused() const { return m_doneRefused; }
    bool Disconnect(OrvStatus& reply);
    bool GetProtocolVersion(OrvProtocolVersion* version);
    bool GetParameters(OrvParameters& parameters);
    bool UploadDataHeader(const uint8_t areaWire[16]);
    bool UploadData(uint8_t* destination, uint32_t length, OrvStatus& reply);

    // Messages.
    bool GetOrvMessage(OrvStatus& reply);
    bool GetTargetMessage(OrvStatus& reply);
    void HandlePendingMessages(OrvStatus& reply);

private:
    bool TransferAllowed(const char* consoleText, const char* logText);
    bool WriteTries(const uint8_t* data, uint32_t length, int tries, bool reportEach, int& error);
    bool Send(uint8_t cmd, uint8_t seq, uint8_t flags, const uint8_t* data, uint32_t length);
    bool SendResetSeq(uint8_t cmd, const uint8_t* data = nullptr, uint32_t length = 0);
    void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Console(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Flush();
    void ReportNack(const char* text, bool console, bool log);
    bool LoaderReport(uint8_t cmd, uint32_t replySize, OrvStatus& reply, const char* nackText, bool console);

    bool m_littleEndian = true;  // replies are never byte-swapped
    UsbDevNode m_devNode;
    std::atomic<bool> m_wasOpened{false};
    int m_portKind = -1;
    uint8_t m_seq = 0;
    std::atomic<int> m_exit{0};
    uint32_t m_packetSize = 16376;
    FILE* m_log = nullptr;
    bool m_fastDownload = false;
    bool m_fastDownloadAck = false;
    bool m_verbose = false;
    bool m_giveUpOnSilence = false;
    bool m_doneRefused = false;
    int m_bootType = 0;
    int m_platformType = 0;
    UsbBackend& m_backend;
    Clock& m_clock;
    OrvCommand m_command;
    OrvStatus m_reply;
};
