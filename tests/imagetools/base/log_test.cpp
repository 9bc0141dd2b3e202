#include "imagetools/base/log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

namespace log_test {

// Every message is a line of its own: one without a line end gets it, so
// it never runs into the program's next line; a progress line ending in a
// carriage return stays as it is.
TEST(Log, PrintsTheFormattedTextAsOneLine)
{
    ::testing::internal::CaptureStdout();
    const int printed = PrintLog("Load %s: %d\n", "%n%s a.bin", 7);
    const int errorPrinted = PrintErrorLog("Process blf %s failed.", "b.blf");
    std::printf("GetBlfInfo failed.\n");
    PrintLog("%d%%\r", 50);
    PrintLog("%s", "");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Load %n%s a.bin: 7\nProcess blf b.blf failed.\nGetBlfInfo failed.\n50%\r");
    EXPECT_EQ(printed, 19);
    EXPECT_EQ(errorPrinted, 26);
}

// A silenced thread prints nothing; other threads and the thread itself
// afterwards print as before.
TEST(Log, ScopedSilenceHidesTheLinesOfItsThread)
{
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(ScopedLogSilence::Active());
    {
        const ScopedLogSilence silence;
        EXPECT_TRUE(ScopedLogSilence::Active());
        std::thread([] { EXPECT_FALSE(ScopedLogSilence::Active()); }).join();
        PrintLog("%s\n", "hidden");
        PrintErrorLog("%s\n", "hidden too");
        std::thread([] { PrintLog("%s\n", "other thread"); }).join();
    }
    PrintLog("%s\n", "shown");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "other thread\nshown\n");
}

std::string g_received;
int g_calls = 0;
void Receive(const char* text)
{
    g_received = text;
    ++g_calls;
}

// A registered sink takes the finished text instead of standard output; a
// long message is cut at 1023 bytes, and the sink never sees a format.
TEST(Log, RegisteredSinkTakesTheFinishedText)
{
    g_received.clear();
    g_calls = 0;
    SetLibraryLogSink(&Receive);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(PrintLog("Load %s: %d\n", "%d a.bin", 7), 17);
    EXPECT_EQ(g_received, "Load %d a.bin: 7\n");
    const std::string longText(2000, 'a');
    EXPECT_EQ(PrintErrorLog("%s", longText.c_str()), 1023);
    EXPECT_EQ(g_received, std::string(1023, 'a'));
    SetLibraryLogSink(nullptr);
    PrintLog("%s", "back");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "back\n");
    EXPECT_EQ(g_calls, 2);
}

}  // namespace log_test
