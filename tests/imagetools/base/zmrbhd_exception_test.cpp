/*
 * Pins down how ThrowZmrbhd fills the exception it raises, and that CZMRBHDexception stands
 * outside the std::exception hierarchy.
 */
#include "imagetools/base/zmrbhd_exception.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

TEST(ZmrbhdException, CarriesFormattedMessageCutAt1023)
{
    try {
        ThrowZmrbhd("Open file %s failed", "a.bin");
        FAIL();
    } catch (const CZMRBHDexception& e) {
        EXPECT_EQ(e.GetMessage(), "Open file a.bin failed");
    }
    // 3000 characters go in and 1023 come out: a long message is shortened, not refused.
    const std::string longText(3000, 'x');
    try {
        ThrowZmrbhd("%s", longText.c_str());
        FAIL();
    } catch (const CZMRBHDexception& e) {
        EXPECT_EQ(e.GetMessage().size(), 1023u);
    }
}

TEST(ZmrbhdException, IsNotAStandardException)
{
    bool caughtAsStd = false;
    // The outer handler only keeps the exception from leaving the test; the flag is set if the
    // inner std::exception handler matches first.
    try {
        try {
            throw CZMRBHDexception("x");
        } catch (const std::exception&) {
            caughtAsStd = true;
        }
    } catch (const CZMRBHDexception&) {
    }
    EXPECT_FALSE(caughtAsStd);
}
