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
