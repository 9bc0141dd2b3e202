#pragma once

#include "download/burnhold/event.h"
#include "download/burnhold/host_ports.h"
#include "download/linux/clock.h"
#include "download/linux/orv_protocol.h"
#include "download/linux/usb_backend.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace burnhold_engine {

struct DeviceContextWin;

// Error codes the exchange tells apart, as the transport reports them.
enum UsbErrorCode : uint32_t {
    kUsbErrorGeneral = 31,        // any other failure
    kUsbErrorNotSupported = 50,   // the driver cannot do the transfer (old driver)
    kUsbErrorTimeout = 1460,      // no completion within the time-out
    kUsbErrorAborted = 995,       // ended by the exit event
    kUsbErrorNotConnected = 1167  // the device has gone
};

// The engine's Orvlink exchange with one device: a command and its reply as
// one exchange with retries and an echo check, the NACK error codes, the
// customised preamble comparison, and the message kinds of the boot loader
// (notifications, errors, fuse and UE information, text). Only the device's
// own thread calls it; other threads only set its exit event.
class COrvCommWin {
public:
    static constexpr uint32_t kDefaultTransferTimeoutMs = 10000;
    static constexpr uint32_t kPreambleReplyMax = 1030;
    static constexpr size_t kCustomPreambleSize = 8204;
    static constexpr uint32_t kUeDataSize = 80;

    COrvCommWin(UsbBackend& backend, Clock& clock);

    // Set up by the engine.
    UsbDevNode* node = nullptr;  // the open device; its fd is the handle
    uint8_t sequence = 0;
    const std::vector<uint8_t>* customPreamble = nullptr;  // the engine's copy
    FILE* log = nullptr;
    Event* exitEvent = nullptr;
    bool fastDownload = false;
    bool lastChunkAck = false;
    bool oldDriver = false;
    int32_t bootType = 0;
    DeviceContextWin* device = nullptr;
    uint8_t ueRecord[600] = {};
    uint32_t ueLength = 0;
    // Each exchange keeps its own transfer time-out, so a device in its long
    // phase does not lose it when another device starts.
    uint32_t transferTimeoutMs = kDefaultTransferTimeoutMs;
    uint32_t lastError = 0;
    // Set while the engine asks the device what it runs: a device that
    // keeps answering its message requests "not ready" is given up after
    // the exchange's tries, not waited for.
    bool giveUpWhenNotReady = false;

    bool SendPreamble(OrvStatus& reply, bool customised);
    bool GetVersion(OrvStatus& reply);
    bool GetBadBlockInfo(OrvStatus& reply);
    bool GetImageCrc(OrvStatus& reply);
    bool SelectImage(uint32_t& imageId);
    bool VerifyImage(bool notFound);
    bool DataHeader(uint32_t remaining, OrvStatus& reply, bool fastRequest);
    bool Data(uint32_t size, const uint8_t* chunk);
    bool Done();
    bool Disconnect(OrvStatus& reply);
    bool PublicKey();
    bool Password(OrvStatus& reply);
    bool SignedPassword();
    bool GetProtocolVersion(OrvProtocolVersion& version);
    bool GetParameters(OrvParameters& parameters);
    bool UploadDataHeader(const uint8_t wire[16]);
    bool UploadData(OrvStatus& reply, uint8_t* destination, uint32_t length);

    bool GetOrvMessage(OrvStatus& reply);
    bool GetTargetMessage(OrvStatus& reply);
    bool HandlePendingMessages(OrvStatus& reply);
    bool HandleMessageReport(OrvStatus& reply);

    bool WriteUsb(const uint8_t* frame, uint32_t frameLength, OrvStatus& reply, uint32_t replyLength);
    bool WriteUsbNoResp(const uint8_t* data, uint32_t length);
    bool ReadUsb(OrvStatus& reply, const uint8_t* frame, uint32_t length);
    bool WriteUsbPipe(const uint8_t* data, uint32_t length);
    bool ReadUsbPipe(OrvStatus& reply, uint32_t length);

private:
    bool Exiting() const { return exitEvent && exitEvent->IsSet(); }
    int MaxSlices() const;
    // A command frame of `length` data bytes with its sequence value.
    uint32_t Build(uint8_t cmd, uint8_t flags, const uint8_t* data, uint32_t length);
    // The loop shared by GetTargetMessage and HandlePendingMessages: false
    // ends the caller with false; fetchFailed tells a failed fetch apart.
    bool WaitReady(OrvStatus& reply, bool& fetchFailed);
    void ReportNackErrorCode(const OrvStatus& reply, const char* command);
    // One command with SEQ 0 and its reply; a failed exchange writes
    // failureLine (when given).
    bool Exchange(uint8_t cmd, OrvStatus& reply, uint32_t replyLength, const char* failureLine,
                  const uint8_t* data = nullptr, uint32_t length = 0);
    // The drain after a command: its failure fails the command.
    bool Finish(OrvStatus& reply, bool result);
    // GetBadBlockInfo and GetImageCrc: after a drain whose result does not
    // count; true for an accepted reply.
    bool AskReport(uint8_t cmd, OrvStatus& reply, uint32_t replyLength, const char* command, const char* nackName,
                   int32_t kind, const char* nackText);
    void Notify(int32_t kind, const std::string& text, int32_t percentage = 0);
    void NotifyResult(int32_t kind, const std::string& text, int32_t result);
    void NotifyDeviceError(const std::string& text, int32_t value);
    const HostHooks* Hooks() const;
    bool UeInformation(const OrvStatus& reply);

    UsbBackend& m_backend;
    Clock& m_clock;
    OrvCommand m_frame;
};

}  // namespace burnhold_engine
