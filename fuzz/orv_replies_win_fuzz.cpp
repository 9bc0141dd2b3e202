// fuzz-lib: download_burnhold
// Arbitrary bytes as what a device answers Burnhold's engine: each read
// takes the next piece of the input (a length byte, then the bytes). Every
// command, the boot-type question and the message handling end, whatever
// the device says, and the UE record never takes more than its 80 bytes.
#include "download/burnhold/download_engine_win.h"

#include <cstdint>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/scripted_device.h"

using namespace burnhold_engine;

// Plays one whole download conversation against a scripted device. The engine and the session
// share one backend, so each read uses up input that later commands no longer see, and the order
// of calls decides which bytes reach which command. Most results are ignored, since a refused
// command is a valid outcome; what counts is that the calls return and the checks hold.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    NoWaitClock clock;
    ScriptedDevice backend(data, size);
    EngineEnvironment env;
    env.backend = &backend;
    env.clock = &clock;
    env.hooks.VerifyUEInfoFun = [](const UeRecord&) { return true; };
    env.callback = [](void*, int, burnhold_engine::DownloadNotification* record) {
        // The last byte must be zero, so the text ends inside its array whatever the device sent.
        Check(record->message[sizeof(record->message) - 1] == 0);
        // Except in an error notice, the value may not exceed 100.
        Check(record->kind == kNotifyDeviceError || record->value <= 100);
    };
    CDownloadEngineWin engine(env);
    engine.singleDevice = true;
    engine.platformType = 19;
    engine.flashType = 1;
    engine.multiDdrCount = 1;
    engine.multiEmmcCount = 2;
    for (int i = 0; i < 2; ++i) {
        engine.fbfImageSets.push_back(std::make_unique<ImageSet>());
        // The two sets differ only in their DDR id, one written with a 0x prefix and one without;
        // the eMMC size, 0x400000000 or 16 GiB, does not fit in 32 bits.
        engine.fbfImageSets.back()->ddrId = i == 0 ? "0x0608" : "010";
        engine.fbfImageSets.back()->emmcSize = "0x400000000";
    }
    engine.customPreambleMode = true;
    engine.customPreamble.assign(COrvCommWin::kCustomPreambleSize, 0);
    engine.customPreamble[4] = 4;

    // Declared after the engine, clock and backend, so it is destroyed before the objects it
    // points to.
    DeviceContextWin device;
    device.node.fd = 3;
    device.engine = &engine;
    device.portName = "1-2";
    device.session = std::make_unique<COrvCommWin>(backend, clock);
    COrvCommWin& session = *device.session;
    session.device = &device;
    session.exitEvent = &device.exitEvent;
    session.node = &device.node;

    engine.GetDeviceBootType(device);
    // Set after the boot-type question, so the commands below start from 2 whatever the device
    // answered.
    session.bootType = 2;
    OrvStatus reply;
    uint32_t id = 0;
    std::vector<uint8_t> chunk(64, 0x5A);
    session.SelectImage(id);
    session.VerifyImage(false);
    if (session.DataHeader(uint32_t(chunk.size()), reply, true))
        DecodeDataHeaderGrant(reply);
    session.Data(uint32_t(chunk.size()), chunk.data());
    // Sends the same chunk again, now through the fast mode with the last chunk acknowledged.
    session.fastDownload = true;
    session.lastChunkAck = true;
    session.Data(uint32_t(chunk.size()), chunk.data());
    session.fastDownload = false;
    session.Done();
    session.GetBadBlockInfo(reply);
    session.GetImageCrc(reply);
    for (int i = 0; i < 4; ++i) {
        session.GetOrvMessage(reply);
        uint32_t value = 0;
        engine.ReportTargetMessage(device, reply, value);
        // Checked after each message, because the length lives in the session and could grow over
        // several rounds.
        Check(session.ueLength <= COrvCommWin::kUeDataSize);
    }
    OrvProtocolVersion protocol;
    session.GetProtocolVersion(protocol);
    OrvParameters parameters;
    session.GetParameters(parameters);
    session.UploadDataHeader(chunk.data());
    std::vector<uint8_t> destination(16384);
    session.UploadData(reply, destination.data(), uint32_t(destination.size()));
    session.Password(reply);
    session.Disconnect(reply);
    Check(session.ueLength <= COrvCommWin::kUeDataSize);
    engine.stopped = true;
    return 0;
}
