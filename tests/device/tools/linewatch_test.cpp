/*
 * Checks how linewatch handles its argument: usage text, crash watch for the known names, and
 * service start for "pppmodem". Most tests run the real program under a device root, with a shim
 * named start first in PATH that notes what it was asked to start. The failing report is tested by
 * calling linewatch::run directly, since that lets the test pass its own report function.
 */
#include "device/tools/linewatch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "device/platform/log.h"
#include "device/support/device_test_support.h"

namespace {

const char kUsage[] =
    "linewatch  --  Telephony monitor.  Call with linewatch [inputs [output]]\nUsage: linewatch <ProcessName>\n"
    "ProcessName: atcmdsrv nvm diag\n";

class LinewatchTest : public ::testing::Test {
protected:
    LinewatchTest()
    {
        // Appends its arguments as one line per call, so a service started twice would show as two
        // lines.
        m_root.write("/shims/start", "#!/bin/sh\necho \"$@\" >> \"$DEVICE_ROOT/started\"\n");
        chmod((m_root / "/shims/start").c_str(), 0755);
    }

    devtest::Result run(std::vector<std::string> args)
    {
        args.insert(args.begin(), LINEWATCH_PROGRAM);
        return devtest::run(args, {{"PATH", m_root / "/shims" + ":/usr/bin:/bin"}});
    }

    devtest::DeviceRoot m_root;
};

TEST_F(LinewatchTest, UsageForAnythingButOneKnownName)
{
    // No name, two names, an unknown name and a known one in the wrong case: names are compared
    // with regard to case.
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"nvm", "diag"}, {"voxd"}, {"NVM"}}) {
        auto r = run(args);
        EXPECT_EQ(r.exitCode, 255);
        EXPECT_EQ(r.out, kUsage);
    }
}

TEST_F(LinewatchTest, AWatchedProcessIsReportedAsCrashed)
{
    for (const char* name : {"atcmdsrv", "nvm", "diag"}) {
        auto r = run({name});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_NE(r.err.find(std::string("crash notify: watching ") + name + " kind 1"), std::string::npos) << r.err;
    }
}

struct Caught {
    int prio = 0;
    std::string tag, text;
};

void catchLine(int prio, const char* tag, const char* text, void* priv)
{
    auto* c = static_cast<Caught*>(priv);
    c->prio = prio;
    c->tag = tag;
    // Copied into strings, because the caller's pointers need not outlive the call.
    c->text = text;
}

TEST_F(LinewatchTest, AFailedReportIsLoggedAndEndsWithMinusTwo)
{
    Caught caught;
    device_log_set_sink(catchLine, &caught);
    const char* argv[] = {"linewatch", "diag"};
    // Run in this process, the result is seen as -2; as an exit code it would appear as 254.
    int rc = linewatch::run(2, argv, [](const char*, int) { return -1; });
    // The sink points at a local object, so it is removed before the checks, ahead of any way out
    // of the test.
    device_log_set_sink(nullptr, nullptr);
    EXPECT_EQ(rc, -2);
    EXPECT_EQ(caught.prio, 6);
    EXPECT_EQ(caught.tag, "LINEWATCH");
    EXPECT_EQ(caught.text, "main: crash notify error\n");
}

// "pppmodem" starts the modem data service only when a USB modem function
// ("acm") is among the first 99 bytes of the gadget's functions.
TEST_F(LinewatchTest, PppmodemStartsTheServiceOnlyWithAnAcmFunction)
{
    const std::string first = "/sys/devices/virtual/android_usb/android0/functions";
    const std::string second = "/sys/class/android_usb/android0/functions";
    // The second path is read when the first file is absent, not when it merely lacks "acm":
    // "mass_storage,adb" in the first starts nothing, although the second has it. With 99 other
    // bytes in front, "acm" lies beyond what is searched.
    struct {
        std::string firstText, secondText;
        bool started;
    } cases[] = {
        {"mass_storage,acm\n", "", true},
        {"mass_storage,adb\n", "acm", false},
        {"", "rndis,acm", true},
        {std::string(99, 'x') + "acm", "", false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        // Files left from the case before would otherwise decide this one.
        std::filesystem::remove_all(m_root / "/sys");
        std::filesystem::remove(m_root / "/started");
        // An empty text stands for a file that does not exist, not for an empty file.
        if (!c.firstText.empty())
            m_root.write(first, c.firstText);
        if (!c.secondText.empty())
            m_root.write(second, c.secondText);
        auto r = run({"pppmodem"});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(m_root.read("/started"), c.started ? "pppmodem\n" : "") << c.firstText << "|" << c.secondText;
    }
}

}  // namespace
