#pragma once
/* nvm's side of the diagnostics link: a datagram socket beside the
 * diagnostics master's "/tmp/master_cmi_socket", the registration of nvm's
 * command and report ids, the receive task that reassembles the master's
 * messages and runs nvm's commands, and the reports nvm sends back (trace
 * reports built from a descriptor and its arguments, record reports and
 * raw text reports), each behind a 16-byte header with a time stamp. */

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

/* Opens the socket, registers with the master (retried every 100 ms for
 * as long as it takes), starts the receive task and maps the time-stamp
 * timer; 0, or -1 on failure. */
int diag_client_init(void);

static_assert(std::endian::native == std::endian::little, "the diagnostics wire words are little-endian");

/* nvm's command and report ids. */
constexpr uint32_t kDiagFirstCommandId = 2016;
constexpr uint32_t kDiagLastCommandId = 2048;
constexpr uint32_t kDiagFirstReportId = 2016;
constexpr uint32_t kDiagLastReportId = 2101;
/* The receive buffer; no message from the master is longer. */
constexpr size_t kDiagRxBufferSize = 4096;
/* Data bytes of one trace report. */
constexpr size_t kDiagReportDataMax = 2048;

/* A message from the master, as far as its fixed fields go. */
struct DiagMasterHeader {
    uint16_t length;  // of the whole message
    uint16_t reserved0;
    uint8_t service;  // bit 7: for this client; bits 0-6: 0 control, 1 command server
    uint8_t control;  // service 0: 148 = switch from AT-command mode
    uint16_t reserved1;
    uint32_t commandId;  // service 1
    uint32_t reserved2;
};
static_assert(sizeof(DiagMasterHeader) == 16);
static_assert(offsetof(DiagMasterHeader, service) == 4);
static_assert(offsetof(DiagMasterHeader, control) == 5);
static_assert(offsetof(DiagMasterHeader, commandId) == 8);

constexpr uint8_t kDiagServiceToClient = 0x80;
constexpr uint8_t kDiagServiceControl = 0;
constexpr uint8_t kDiagServiceCommand = 1;
constexpr uint8_t kDiagControlAtSwitch = 148;

/* The registration of nvm's ids with the master. */
struct DiagRegistration {
    uint16_t length;  // 44
    uint16_t reserved0;
    uint8_t service;  // 9
    uint8_t code;     // 0x30
    uint8_t reserved1[10];
    uint32_t one;  // 1
    uint32_t firstCommandId;
    uint32_t lastCommandId;
    uint32_t firstReportId;
    uint32_t lastReportId;
    uint8_t reserved2[8];
};
static_assert(sizeof(DiagRegistration) == 44);
static_assert(offsetof(DiagRegistration, one) == 16);
static_assert(offsetof(DiagRegistration, firstCommandId) == 20);
static_assert(offsetof(DiagRegistration, lastReportId) == 32);

/* The switch from AT-command mode. */
struct DiagAtSwitch {
    uint16_t length;  // 20
    uint16_t reserved0;
    uint8_t service;  // 9
    uint8_t code;     // 0x94
    uint8_t reserved1[10];
    uint32_t one;  // 1
};
static_assert(sizeof(DiagAtSwitch) == 20);
static_assert(offsetof(DiagAtSwitch, one) == 16);

/* The header of every report to the master. */
struct DiagReportHeader {
    uint16_t length;  // data + 16
    uint16_t reserved0;
    uint16_t kind;  // 0x8000 | report kind
    uint16_t reserved1;
    uint16_t moduleId;
    uint16_t reportId;
    uint32_t timeStamp;
};
static_assert(sizeof(DiagReportHeader) == 16);
static_assert(offsetof(DiagReportHeader, moduleId) == 8);
static_assert(offsetof(DiagReportHeader, timeStamp) == 12);

/* Report kinds: trace and record reports, raw text reports. */
constexpr uint16_t kDiagReportKindTrace = 0;
constexpr uint16_t kDiagReportKindText = 4;

/* Argument kinds of a trace report (see diagPrintf_Extend). */
enum DiagArgKind : uint32_t {
    kDiagArgU8 = 0,
    kDiagArgBytes = 1,
    kDiagArgLedBytes = 2,
    kDiagArgU16 = 3,
    kDiagArgU16Array = 4,
    kDiagArgLedU16 = 5,
    kDiagArgU32 = 6,
    kDiagArgU32Array = 7,
    kDiagArgLedU32 = 8,
    kDiagArgText = 9,
};

struct DiagArgShape {
    uint32_t kind;
    uint16_t count;  // elements of an array argument
};

/* The static description of one report: module, report id and, for a
 * trace report, its arguments. */
constexpr size_t kDiagMaxArgs = 8;
struct DiagReportDescriptor {
    uint16_t moduleId;
    uint16_t reportId;
    uint16_t argCount;
    DiagArgShape args[kDiagMaxArgs];
};

/* One argument of a trace report: an integer or an address. */
struct DiagArg {
    uint64_t value = 0;
    const void* address = nullptr;
    DiagArg() = default;
    template <typename T>
        requires std::is_integral_v<T> || std::is_enum_v<T>
    DiagArg(T v) : value(static_cast<uint64_t>(v))
    {
    }
    DiagArg(const void* p) : address(p) {}
    DiagArg(std::nullptr_t) {}
};

/* Sends one message to the master as one datagram (up to 20 tries while
 * the socket is busy): the length sent, -1 on failure or while the socket
 * is closed, 0 after 20 busy tries. */
int SendLocalMsg(const void* message, size_t length);

/* Fills the header in front of the data and sends header and data under
 * the send lock; nothing before initialisation. `message` holds the
 * header's room, then dataLength bytes. */
int diagSendReport(uint16_t kind, uint16_t moduleId, uint16_t reportId, void* message, size_t dataLength);

/* The report filter: while it is on, a report whose bit is set is not
 * sent. While the client is disabled no report is sent at all. */
void diagSetReportFilter(bool on);
void diagFilterReport(uint16_t reportId, bool suppress);
void diagSetDisabled(bool disabled);
int diagIsDisabled(void);

/* The report gate: -1 when the filter suppresses the report; otherwise
 * takes the report lock (the report function releases it) and gives 1. */
int diagReportGate(uint16_t moduleId, uint16_t reportId);
int diagReportGateDesc(const DiagReportDescriptor* descriptor);

/* Builds and sends the trace report of a descriptor from its arguments;
 * releases the report lock a passing gate took. */
int diagPrintfArgs(const DiagReportDescriptor* descriptor, const DiagArg* args, size_t argCount);
template <typename... Args>
int diagPrintf_Extend(const DiagReportDescriptor* descriptor, Args... args)
{
    const DiagArg list[] = {DiagArg(args)..., DiagArg()};
    return diagPrintfArgs(descriptor, list, sizeof...(Args));
}

/* A record report: the bytes as they are, behind the header. */
int diagReportStruct(const DiagReportDescriptor* descriptor, const void* bytes, size_t length);
int diagReportEmpty(const DiagReportDescriptor* descriptor);
/* A raw text report (kind 4) formatted from a format and its arguments. */
int diagReportText(uint16_t moduleId, const char* format, ...) __attribute__((format(printf, 2, 3)));

/* A report as nvm produces it: skipped while disabled or filtered. */
template <typename... Args>
void diagReport(const DiagReportDescriptor& descriptor, Args... args)
{
    if (!diagIsDisabled() && diagReportGateDesc(&descriptor) == 1)
        diagPrintf_Extend(&descriptor, args...);
}
void diagRecord(const DiagReportDescriptor& descriptor, const void* bytes, size_t length);

/* Runs command id 2016-2048 from nvm's command table; any other id is
 * answered with report 2019. */
void diagDispatchCommand(uint32_t commandId, const uint8_t* data, size_t length);

/* Sends the switch from AT-command mode; the callback runs when the
 * master asks for the switch. */
typedef void (*DiagAtSwitchCallback)(void);
int diagSwitchFromAtCmd(DiagAtSwitchCallback callback);

/* The master's time stamp: the uio timer "timer1_TS" when there is one,
 * else (seconds of the day * 32768) + (microseconds / 32). */
uint32_t diagTimeStamp(void);
void diagUnmapTimer(void);

/* The database identifier of nvm's command table, as a number. */
uint32_t diagDatabaseId(void);
