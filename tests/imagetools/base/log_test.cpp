#include "imagetools/base/log.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Log, PrintsTheFormattedTextAsItIs)
{
    ::testing::internal::CaptureStdout();
    const int printed = PrintLog("Load %s: %d\n", "%n%s a.bin", 7);
    const int errorPrinted = PrintErrorLog("%s", "no line end");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Load %n%s a.bin: 7\nno line end");
    EXPECT_EQ(printed, 19);
    EXPECT_EQ(errorPrinted, 11);
}

}  // namespace

namespace {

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
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "back");
    EXPECT_EQ(g_calls, 2);
}

}  // namespace
