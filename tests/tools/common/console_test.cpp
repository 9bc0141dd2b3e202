/*
 * Checks how console::ScanOptions walks an argument vector, and the text PrintBanner writes.
 * Handlers passed to the scan write each call into a string, so one comparison covers which
 * letters were reported, with which values and in what order. Standard output is captured around
 * each scan, since a bad option is reported there as well as by the false result. The table cases
 * cover single values, flags and letters that take two values; a handler that refuses an option is
 * tested separately.
 */
#include "tools/common/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Scan {
    bool ok = false;
    std::string seen;  // "letter=value;" per call, "letter;" for a flag
    std::string out;
};

// Scans with s, f and o taking a value and d as a flag. The program name is put in front because
// the scan gets a main-style vector, so the cases list only the options.
Scan RunScan(std::vector<const char*> args, bool refuseS = false)
{
    args.insert(args.begin(), "tool");
    Scan scan;
    testing::internal::CaptureStdout();
    scan.ok = console::ScanOptions(static_cast<int>(args.size()), args.data(), "sfo", "d",
                                   [&](char letter, const char* value) {
                                       scan.seen += letter;
                                       if (value)
                                           scan.seen += std::string("=") + value;
                                       scan.seen += ';';
                                       // The letter is recorded before the refusal, so a refused
                                       // option still shows in seen.
                                       return !(refuseS && letter == 's');
                                   });
    scan.out = testing::internal::GetCapturedStdout();
    return scan;
}

TEST(ConsoleOptions, ScansLettersValuesAndFlags)
{
    struct Case {
        std::vector<const char*> args;
        bool ok;
        const char* seen;
        const char* out;
    };
    // In the failing rows, seen shows what was handled before the error: with -d -x -s 1 the
    // handler has already had d when x is rejected, and s is never reached. Handlers therefore
    // can't assume that the whole command line is valid.
    const Case cases[] = {
        {{"-s", "1024", "-d", "-f", "k.blf"}, true, "s=1024;d;f=k.blf;", ""},
        {{"stray", "-f", "a", "-f", "b"}, true, "f=a;f=b;", ""},           // passed over; the last value counts
        {{"-f", "-d"}, true, "f=-d;d;", ""},                              // a value is also scanned on its own
        {{"-sfoo", "2048"}, true, "s=2048;", ""},                         // only the letter after "-" counts
        {{"-d", "-x", "-s", "1"}, false, "d;", "\n  Error: Command line option -x is invalid!\n"},
        {{"-d", "-o"}, false, "d;", "\n  Error: Command line option -o is invalid!\n"},  // no value to read
        {{"-s"}, false, "", "\n  Error: Command line option -s is invalid!\n"},
    };
    for (const Case& c : cases) {
        const Scan scan = RunScan(c.args);
        SCOPED_TRACE(c.seen);
        EXPECT_EQ(scan.ok, c.ok);
        EXPECT_EQ(scan.seen, c.seen);
        EXPECT_EQ(scan.out, c.out);
    }
}

TEST(ConsoleOptions, PairLettersTakeTwoValues)
{
    struct Case {
        std::vector<const char*> args;
        bool ok;
        const char* seen;
    };
    // A pair letter passes both values in one call: -c 0x123 x.bin is recorded as c=0x123,x.bin.
    // With only one argument left, as in -o rd.bin -c 1, the handler is not called for c at all,
    // though o before it was handled.
    const Case cases[] = {
        {{"-c", "0x123", "x.bin", "-r", "-o", "rd.bin"}, true, "c=0x123,x.bin;r;o=rd.bin;"},
        {{"-r", "-c", "1", "a", "-c", "2", "b"}, true, "r;c=1,a;c=2,b;"},
        {{"-o", "rd.bin", "-c", "1"}, false, "o=rd.bin;"},  // one value left for two
        {{"-c"}, false, ""},
    };
    for (const Case& c : cases) {
        std::vector<const char*> args = c.args;
        args.insert(args.begin(), "tool");
        std::string seen;
        testing::internal::CaptureStdout();
        const bool ok = console::ScanOptions(static_cast<int>(args.size()), args.data(),
                                             console::OptionLetters{"o", "r", "c"},
                                             [&](char letter, const char* value, const char* second) {
                                                 seen += letter;
                                                 if (value)
                                                     seen += std::string("=") + value;
                                                 if (second)
                                                     seen += std::string(",") + second;
                                                 seen += ';';
                                                 return true;
                                             });
        const std::string out = testing::internal::GetCapturedStdout();
        SCOPED_TRACE(c.seen);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(seen, c.seen);
        // Both failing rows fail on -c, so one message serves for them.
        EXPECT_EQ(out, c.ok ? "" : "\n  Error: Command line option -c is invalid!\n");
    }
}

TEST(ConsoleOptions, HandlerRefusalStopsTheScan)
{
    const Scan scan = RunScan({"-s", "4096", "-f", "k.blf"}, true);
    EXPECT_FALSE(scan.ok);
    // Nothing follows s here: the valid -f k.blf after the refused option is not reported.
    EXPECT_EQ(scan.seen, "s=4096;");
}

TEST(ConsoleOptions, BannerPrintsBothLines)
{
    testing::internal::CaptureStdout();
    console::PrintBanner("\nTool version: %s\n", "1.2", "Tool  Date: %s\n\n", "2021-9-7");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nTool version: 1.2\nTool  Date: 2021-9-7\n\n");
}

}  // namespace
