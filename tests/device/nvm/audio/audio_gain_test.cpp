// The audio-gain file and calibration server, in a build with codec 1.
#include <poll.h>
#include <pthread.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../diag/diag_env_fixture.h"
#include "device/nvm/audio_gain.h"
#include "device/platform/clock.h"

namespace {

using devtest::DiagMessage;
using devtest::DiagReportReader;
using diagtest::env;
using diagtest::untilPing;
using diagtest::withId;

// Starts the server once for the program (it lives as long as nvm).
void startServer()
{
    static bool started = [] {
        pthread_t thread;
        if (dev_clock_thread_create(&thread, nullptr, NVM_Calibration_Socket_Server_Thread, nullptr) != 0)
            return false;
        pthread_detach(thread);
        return true;
    }();
    ASSERT_TRUE(started);
    // Ready once it listens (the probe's empty request is reported as a
    // failed read).
    ASSERT_TRUE(devtest::waitFor([] {
        int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        std::string path = env().root() / "/usr/nvm_calibration_ACM";
        memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        bool ready = connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        close(sock);
        return ready;
    }));
    untilPing();
}

// One request on one connection; the bytes the server answered before it
// closed the connection.
std::vector<uint8_t> ask(const std::vector<uint8_t>& request)
{
    int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::string path = env().root() / "/usr/nvm_calibration_ACM";
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(send(sock, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    std::vector<uint8_t> reply;
    for (;;) {
        pollfd pfd = {sock, POLLIN, 0};
        if (poll(&pfd, 1, 10000) <= 0) {
            ADD_FAILURE() << "the server neither answered nor closed";
            break;
        }
        uint8_t buffer[1024];
        ssize_t n = recv(sock, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        reply.insert(reply.end(), buffer, buffer + n);
    }
    close(sock);
    return reply;
}

std::vector<uint8_t> getGain(uint16_t profile, size_t length = 32)
{
    std::vector<uint8_t> request(length, 0);
    request[0] = 13;
    if (length >= 8)
        memcpy(request.data() + 6, &profile, 2);
    return request;
}

std::vector<uint8_t> reload()
{
    return {14, 0, 0, 0};
}

int32_t reloadResult()
{
    std::vector<uint8_t> reply = ask(reload());
    EXPECT_EQ(reply.size(), 4u);
    int32_t result = -99;
    if (reply.size() == 4)
        memcpy(&result, reply.data(), 4);
    return result;
}

std::vector<uint8_t> entry(uint32_t profile, uint8_t fill)
{
    std::vector<uint8_t> e(420, fill);
    memcpy(e.data(), &profile, 4);
    return e;
}

std::string gainFile()
{
    return env().root().read("/NVM/audio_gain_ap.nvm");
}

TEST(AudioGainTest, TheServerCreatesLoadsAndServesTheGainFile)
{
    startServer();
    struct stat st;
    ASSERT_EQ(stat((env().root() / "/usr/nvm_calibration_ACM").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);

    // Before any reload there is no table: nothing is sent back.
    EXPECT_TRUE(ask(getGain(1)).empty());
    auto reports = untilPing();
    ASSERT_EQ(withId(reports, 2079).size(), 1u);
    DiagReportReader noTable(withId(reports, 2079)[0].data());
    EXPECT_EQ(noTable.text(), "NVM_Calibration_Socket_Server_Thread");

    // The first reload creates the file from the default table: 1.
    EXPECT_EQ(reloadResult(), 1);
    std::string file = gainFile();
    ASSERT_EQ(file.size(), 264u + 420u);
    std::string header(264, '\0');
    uint32_t words[2] = {420, 1};
    memcpy(header.data(), words, 8);
    memcpy(header.data() + 8, "ACMCodec_GainT", 14);
    memcpy(header.data() + 136, "VelkoraModem_0002", 17);
    memcpy(header.data() + 232, "Version 2.0", 11);
    EXPECT_EQ(file.substr(0, 264), header);
    EXPECT_EQ(file.substr(264), std::string(420, '\0'));
    auto created = untilPing();
    EXPECT_EQ(withId(created, 2069).size(), 2u);  // the codec, by the reload and by the create
    EXPECT_EQ(DiagReportReader(withId(created, 2069)[0].data()).text(), "AC805");
    EXPECT_EQ(withId(created, 2100).size(), 1u);

    // The file is there now: 0.
    EXPECT_EQ(reloadResult(), 0);
    // A profile not in the file: 420 zero bytes.
    EXPECT_EQ(ask(getGain(5)), std::vector<uint8_t>(420, 0));
    untilPing();
}

TEST(AudioGainTest, ProfilesAreLookedUpAndTheHeaderCountIsBelievedOnlyAsFarAsTheFileGoes)
{
    startServer();
    // Three entries, profile 7 twice; the header claims ten.
    std::string file(264, '\0');
    uint32_t words[2] = {420, 10};
    memcpy(file.data(), words, 8);
    for (const auto& e : {entry(7, 0x11), entry(9, 0x22), entry(7, 0x33)})
        file.append(e.begin(), e.end());
    env().root().write("/NVM/audio_gain_ap.nvm", file);
    EXPECT_EQ(reloadResult(), 0);
    DiagMessage size;
    untilPing();
    ACMGetSize();
    ASSERT_TRUE(env().master().nextReport(2101, size));
    EXPECT_EQ(DiagReportReader(size.data()).u16(), 3u);

    EXPECT_EQ(ask(getGain(9)), entry(9, 0x22));
    EXPECT_EQ(ask(getGain(7)), entry(7, 0x33));  // the last match
    // Requests too short to hold a profile, and unknown ids, get nothing.
    EXPECT_TRUE(ask(getGain(9, 6)).empty());
    EXPECT_TRUE(ask({99, 0, 0, 0}).empty());
    auto reports = untilPing();
    EXPECT_EQ(withId(reports, 2081).size(), 1u);

    // A file cut inside its header fails to load and leaves the table.
    env().root().write("/NVM/audio_gain_ap.nvm", std::string(100, '\0'));
    EXPECT_EQ(reloadResult(), 0);
    EXPECT_EQ(ask(getGain(9)), entry(9, 0x22));
    EXPECT_EQ(withId(untilPing(), 2092).size(), 1u);
}

}  // namespace
