// fuzz-lib: download_linux
// Arbitrary bytes as what a device answers: first every reply decoder on
// the bytes as one reply, then a session whose device answers each read
// with the next piece of the input (a length byte, then the bytes). The
// decoders stay within their records and the session ends every command,
// whatever the device says.
#include "download/linux/orv_comm.h"
#include "download/linux/orv_protocol.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_check.h"
#include "fuzz/scripted_device.h"

namespace {

void Decoders(const uint8_t* data, size_t size)
{
    OrvStatus reply;
    const size_t n = std::min(size, sizeof(reply.raw));
    if (n > 0) std::memcpy(reply.raw, data, n);
    reply.received = uint32_t(n);
    DecodeDataHeaderGrant(reply);
    DecodeSelectImage(reply);
    DecodeOrvMessage(reply);
    const OrvVersionInfo version = DecodeGetVersion(reply);
    Check(version.version[4] == 0 && version.date[8] == 0 && version.processor[4] == 0);
    DecodeBadBlockReport(reply);
    Check(ImageCrcPairCount(DecodeImageCrcReport(reply)) <= 32);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Decoders(data, size);

    NoWaitClock clock;
    ScriptedDevice device(data, size);
    COrvComm session(device, clock);
    UsbDevNode node;
    node.fd = 3;
    node.inEndpoint = 0x81;
    node.outEndpoint = 0x01;
    session.SetDevNode(node);
    session.SetPortKind(0);
    session.SetBootType(2);
    OrvStatus reply;
    uint32_t id = 0;
    uint8_t chunk[64] = {};
    session.SendPreamble(false);
    reply.Clear();
    session.GetTargetMessage(reply);
    session.GetVersion(reply);
    DecodeGetVersion(reply);
    session.SelectImage(id);
    session.VerifyImage(false);
    reply.Clear();
    if (session.DataHeader(sizeof chunk, reply, true)) DecodeDataHeaderGrant(reply);
    session.Data(chunk, sizeof chunk);
    session.Done();
    if (session.GetBadBlockInfo(reply)) DecodeBadBlockReport(reply);
    if (session.GetImageCrc(reply)) Check(ImageCrcPairCount(DecodeImageCrcReport(reply)) <= 32);
    OrvProtocolVersion protocol;
    session.GetProtocolVersion(&protocol);
    OrvParameters parameters;
    session.GetParameters(parameters);
    session.UploadDataHeader(chunk);
    session.UploadData(chunk, sizeof chunk, reply);
    reply.Clear();
    session.Disconnect(reply);
    return 0;
}
