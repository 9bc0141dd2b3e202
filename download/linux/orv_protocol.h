#pragma once

#include <cstddef>
#include <cstdint>

// Orvlink wire format: the request frame the host writes, the response frame
// it reads back, the preamble, the command codes with the number of bytes
// read back for each, the reply decoders and the two code tables. Every
// multi-byte field is little-endian. Nothing here performs I/O.

enum OrvCommandCode : uint8_t {
    kOrvGetVersion = 0x20,
    kOrvData = 0x22,
    kOrvPublicKey = 0x24,
    kOrvSignedPassword = 0x25,
    kOrvSelectImage = 0x26,
    kOrvVerifyImage = 0x27,
    kOrvPassword = 0x28,
    kOrvDataHeader = 0x2A,
    kOrvGetMessage = 0x2B,
    kOrvDone = 0x30,
    kOrvDisconnect = 0x31,
    kOrvUploadDataHeader = 0x32,
    kOrvUploadData = 0x33,
    kOrvGetProtocolVersion = 0x34,
    kOrvGetParameters = 0x35,
    kOrvGetBadBlockInfo = 0x37,
    kOrvGetImageCrc = 0x38,
};

constexpr size_t kOrvCommandHeaderSize = 8;
constexpr size_t kOrvCommandDataMax = 16384;
constexpr size_t kOrvCommandBufferSize = kOrvCommandHeaderSize + kOrvCommandDataMax;  // 16392
constexpr size_t kOrvStatusHeaderSize = 6;
constexpr size_t kOrvStatusBufferSize = kOrvStatusHeaderSize + kOrvCommandDataMax;  // 16390

constexpr uint8_t kOrvPreamble[4] = {0x00, 0xD3, 0x02, 0x2B};
constexpr uint32_t kOrvPreambleReplySize = 38;

// Reply sizes the host asks the transport for, per command.
constexpr uint32_t kOrvGetVersionReplySize = 30;
constexpr uint32_t kOrvShortReplySize = 6;
constexpr uint32_t kOrvSelectImageReplySize = 10;
constexpr uint32_t kOrvDataHeaderReplySize = 10;
constexpr uint32_t kOrvMessageReplySize = 262;
constexpr uint32_t kOrvProtocolVersionReplySize = 10;
constexpr uint32_t kOrvParametersReplySize = 22;
constexpr uint32_t kOrvBadBlockReplySize = 78;
constexpr uint32_t kOrvImageCrcReplySize = 270;
// UploadDataHeader: 6 header bytes plus room for the error code of a NACK.
constexpr uint32_t kOrvUploadHeaderReplySize = 10;

constexpr uint8_t kOrvAck = 0;
constexpr uint8_t kOrvNack = 1;
constexpr uint8_t kOrvFlagPending = 0x01;  // reply Flags: more messages pending
constexpr uint8_t kOrvFlagFast = 0x04;     // DataHeader: fast download asked / granted

// Message reply byte 6, read as a message kind (boot loader).
constexpr uint8_t kOrvMessageNotification = 0;
constexpr uint8_t kOrvMessageError = 1;
constexpr uint8_t kOrvMessageProgress = 2;
constexpr uint8_t kOrvMessageNandId = 3;
constexpr uint8_t kOrvMessageFlashSize = 4;
// ... and as a platform state (while waiting for the device to become ready).
constexpr uint8_t kOrvStateBusy = 1;
constexpr uint8_t kOrvStateReady = 2;
constexpr uint8_t kOrvStateDisconnect = 5;

uint16_t OrvGetLe16(const uint8_t* p);
uint32_t OrvGetLe32(const uint8_t* p);
void OrvPutLe32(uint8_t* p, uint32_t value);

// A request frame: 8 header bytes and up to 16384 data bytes.
struct OrvCommand {
    uint8_t raw[kOrvCommandBufferSize] = {};

    // Fills the header and data. Returns the number of bytes to write
    // (8 + length), or 0 when the data do not fit.
    size_t Build(uint8_t cmd, uint8_t seq, uint8_t flags, const uint8_t* data, uint32_t length);
};

// A response frame as read from the device: 6 header bytes and up to 16384
// data bytes, with the number of bytes the transfer delivered. The buffer
// is cleared before every read, but only where it may hold bytes, so that
// a 6-byte reply costs no pass over 16 KiB: the first kAlwaysCleared bytes
// always (every fixed reply and every field a decoder or caller touches
// lies in them, so past `received` they read as zero), and past them what
// an earlier read let the transport fill. Past kAlwaysCleared nothing is
// looked at beyond `received`: longer data (an upload chunk) are taken
// only when the transfer delivered them.
struct OrvStatus {
    static constexpr uint32_t kAlwaysCleared = 512;

    OrvStatus() { Clear(); }

    uint8_t raw[kOrvStatusBufferSize];
    uint32_t received = 0;
    // Bytes at or past max(written, kAlwaysCleared) were not written since
    // the last Clear.
    uint32_t written = 0;

    uint8_t Cmd() const { return raw[0]; }
    uint8_t Seq() const { return raw[1]; }
    uint8_t Cid() const { return raw[2]; }
    uint8_t Status() const { return raw[3]; }
    uint8_t Flags() const { return raw[4]; }
    uint8_t Len() const { return raw[5]; }
    const uint8_t* Data() const { return raw + kOrvStatusHeaderSize; }
    bool IsNack() const { return raw[3] != kOrvAck; }
    bool Pending() const { return (raw[4] & kOrvFlagPending) != 0; }
    // Number of data bytes actually present: LEN, bounded by what was read.
    uint32_t DataBytes() const;
    void Clear();
    // Notes that the transport may have filled the first `bytes` bytes.
    void MarkWritten(uint32_t bytes);
    // Clears the buffer and sets the pending flag, so that at least one
    // round of message fetching runs before a command.
    void PresetPending();
};

// DataHeader reply: the number of bytes the device takes next, made of the
// data bytes (at most 4, least significant first); none gives 0.
uint32_t DecodeDataHeaderGrant(const OrvStatus& reply);
bool DataHeaderFastGranted(const OrvStatus& reply);

// SelectImage reply: the four-character id of the image asked for next.
uint32_t DecodeSelectImage(const OrvStatus& reply);

// GetVersion reply.
struct OrvVersionInfo {
    char version[5] = {};    // bytes 9, 8, 7, 6
    char date[9] = {};       // "%02x" of bytes 13, 12, 11, 10
    uint32_t dateValue = 0;  // bytes 10-13 as a number
    char processor[5] = {};  // bytes 17, 16, 15, 14
    bool ddrReported = false;
    uint32_t ddrVendorId = 0;  // "0x" + bytes 19, 18 read as a number
    uint32_t ddrSizeCode = 0;  // bytes 22-25
    bool emmcReported = false;
    uint32_t emmcSizeGiB = 0;  // bytes 26-29
};
OrvVersionInfo DecodeGetVersion(const OrvStatus& reply);

// GetBadBlockInfo reply data (72 bytes).
struct BadBlockReport {
    uint32_t totalBadBlocks;
    uint32_t totalBlocks;
    struct {
        uint32_t imageId;
        uint32_t badBlocks;
    } images[8];
};
static_assert(sizeof(BadBlockReport) == 72);
BadBlockReport DecodeBadBlockReport(const OrvStatus& reply);

// GetImageCrc reply data (264 bytes).
struct ImageCrcReport {
    uint32_t MCPID;
    uint32_t ImageNum;
    struct {
        uint32_t imageId;
        uint32_t crc;
    } images[32];
};
static_assert(sizeof(ImageCrcReport) == 264);
ImageCrcReport DecodeImageCrcReport(const OrvStatus& reply);
// The number of pairs of a report that may be read: ImageNum, at most 32.
uint32_t ImageCrcPairCount(const ImageCrcReport& report);

struct OrvProtocolVersion {
    uint8_t major = 0;
    uint8_t minor = 0;
    uint16_t build = 0;
};

struct OrvParameters {
    uint32_t bufferSize = 0;
    uint32_t rsvd1 = 0;
    uint32_t rsvd2 = 0;
    uint32_t rsvd3 = 0;
};

// GetOrvMessage reply: kind (or platform state) in byte 6, value in 8-11.
struct OrvMessage {
    uint8_t kind = 0;
    uint32_t value = 0;
};
OrvMessage DecodeOrvMessage(const OrvStatus& reply);

// Code tables. Lookups scan the used rows in order and return the first
// match, or nullptr for a miss.
struct OrvCodeText {
    uint32_t code;
    const char* text;
};
extern const OrvCodeText OrvNotificationTable[];
extern const size_t OrvNotificationTableSize;
extern const OrvCodeText OrvErrorCodeTable[];
extern const size_t OrvErrorCodeTableSize;
const char* LookupOrvNotification(uint32_t code);
const char* LookupOrvErrorCode(uint32_t code);
