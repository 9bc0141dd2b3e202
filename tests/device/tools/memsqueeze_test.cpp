/*
 * Runs the memsqueeze program as a child process and judges it by its exit code, its printed text
 * and the files it leaves under a test root. Forms that end are run to completion, while the
 * resident ones are started in the background, watched until their closing text appears and then
 * stopped. The last two groups skip the process and call the planning and option parsing functions
 * directly, which pins the sizes and defaults that the printed texts depend on.
 */
#include "device/tools/memsqueeze.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "device/support/device_test_support.h"

namespace {

class MemsqueezeTest : public ::testing::Test {
protected:
    devtest::DeviceRoot m_root;
};

size_t count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST_F(MemsqueezeTest, AllocationPlansItsChunksAndFreesThemAtTheEnd)
{
    auto r = devtest::run({MEMSQUEEZE_PROGRAM, "1024", "1"});
    EXPECT_EQ(r.exitCode, 0);
    // rfind with start 0 can match only at position 0, so this asks that the output begins with
    // the usage.
    EXPECT_EQ(r.out.rfind("\nusage: memsqueeze h\n       memsqueeze <arg1> <arg2> <arg3> ...\n", 0), 0u);
    EXPECT_NE(r.out.find(" chunk size  = 1024 Bytes\n total size  = 10 GBytes (endless)\n print_delta = 10 KBytes\n"),
              std::string::npos);
    // With 8-byte pointers the text is malloc(8 * 2 blocks): 16 bytes, which is 0 in whole kB.
    EXPECT_NE(r.out.find("memsqueezer: malloc(" + std::to_string(sizeof(void*)) + " * 2 blocks)=0x0 kB\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("memsqueezer: Gracefull exit...\n"), std::string::npos);
    // The 1 KiB total stays below the default print step of 10 KiB, so no progress line is due.
    EXPECT_EQ(r.out.find("Currently allocated"), std::string::npos);
}

// Progress at every print step, in MB from 1 MiB on; "f" runs "free" there.
TEST_F(MemsqueezeTest, ProgressAtEachPrintStep)
{
    std::string shims = m_root / "/shims";
    m_root.write("/shims/free", "#!/bin/sh\necho ran >> \"$DEVICE_ROOT/free.log\"\n");
    // A lookup through PATH needs the execute bit; the folder is put first there so that this
    // script wins over the system's "free".
    chmod((shims + "/free").c_str(), 0755);
    auto r = devtest::run({MEMSQUEEZE_PROGRAM, "4096", "2048", "1024", "f"},
                          {{"PATH", shims + ":/usr/bin:/bin"}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Currently allocated 1.000000 MB (1024 KB)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Currently allocated 2.000000 MB (2048 KB)\n"), std::string::npos);
    // A total of 2048 KiB with a step of 1024 reaches two print steps, hence two runs.
    EXPECT_EQ(m_root.read("/free.log"), "ran\nran\n");

    // A step of 0 falls back to 10 KiB, so 30 KiB gives lines at 10, 20 and 30.
    r = devtest::run({MEMSQUEEZE_PROGRAM, "1024", "30", "0", "rand"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(count(r.out, "Currently allocated"), 3u);
    EXPECT_NE(r.out.find("Currently allocated 30 KB\n"), std::string::npos);
}

TEST_F(MemsqueezeTest, HelpEndsWithTheUsage)
{
    for (const char* first : {"h", "Help", "-h"}) {
        auto r = devtest::run({MEMSQUEEZE_PROGRAM, first});
        // An exit status keeps eight bits, so 255 is how a result of -1 arrives here.
        EXPECT_EQ(r.exitCode, 255) << first;
        EXPECT_NE(r.out.find("       memsqueeze  pgfrag | lpfrag | gpfrag | ?Rfrag\n"), std::string::npos);
        // The run's own lines carry the "memsqueezer" prefix; their absence shows that no
        // allocation was begun.
        EXPECT_EQ(r.out.find("memsqueezer"), std::string::npos);
    }
}

TEST_F(MemsqueezeTest, ResidentFormsStayUntilStopped)
{
    // Both files must exist before the programs start: one collects the log lines of the runs, the
    // other supplies the memory summary.
    m_root.write("/dev/kmsg", "");
    m_root.write("/proc/meminfo_kmsg", "MemFree: 1234 kB\n");
    struct {
        std::vector<std::string> args;
        std::string plan;
        std::string end;
    } cases[] = {
        {{"pgfrag"}, "0x1000 * 512 = 0x200000, 1.1 (R=0)\n", "funished, stays resident...\n"},
        {{"p1frag"}, "0x2000 * 256 = 0x200000, 1.1 (R=0)\n", "funished, stays resident...\n"},
        {{"gRfrag"}, "0x820 * 1024 = 0x200000, 1.1 (R=1)\n", "funished, stays resident...\n"},
        {{"1024", "4", "0", "R"}, "memsqueezer: malloc(", "memsqueezer: funished but stays resident...\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {MEMSQUEEZE_PROGRAM};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        devtest::Process p(argv);
        // The program does not exit by itself in these forms, so its closing text is the sign that
        // the work is done and the output can be checked.
        ASSERT_TRUE(devtest::waitFor([&] { return p.out().find(c.end) != std::string::npos; })) << p.out();
        EXPECT_NE(p.out().find(c.plan), std::string::npos) << p.out();
        // Each step's memory summary goes to the output.
        if (c.args[0].find("frag") != std::string::npos) {
            // Four summaries are expected from each fragmentation run; the plain "R" form is left
            // out by the test on its name.
            EXPECT_EQ(count(p.out(), "MemFree: 1234 kB\n"), 4u) << p.out();
        }
        p.stop();
    }
    // The kernel log has the steps of each fragmentation run.
    std::string kmsg = m_root.read("/dev/kmsg");
    // The log is read once after the loop, so the count of 3 is one for each of the three
    // fragmentation runs.
    EXPECT_EQ(count(kmsg, "---oom-frag begin--------------------------\n"), 3u);
    for (std::string step : {"malloc end", "free end", "finished"}) {
        std::string line = "---oom-frag " + step;
        // Step lines are padded with dashes to 43 characters: "---oom-frag malloc end" has 22, so
        // 21 are added.
        line.append(43 - line.size(), '-');
        EXPECT_EQ(count(kmsg, line + "\n"), 3u) << kmsg;
    }
}

TEST_F(MemsqueezeTest, AnUnknownFragmentationSizeIsRefused)
{
    auto r = devtest::run({MEMSQUEEZE_PROGRAM, "xfrag"});
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_NE(r.out.find("oom-frag: incorrect param\n"), std::string::npos);
}

TEST(MemsqueezePlan, FragmentationSizesAndCounts)
{
    // The count is 2 MiB divided by the chunk size, leaving out the 32 extra bytes of the "g"
    // forms: 2080 counts as 2048 and gives 1024. A digit doubles the base size that many times, so
    // "l3frag" is 2048 * 8 = 16384.
    struct {
        const char* mode;
        size_t size;
        int count;
        bool reallocate;
    } cases[] = {
        {"pgfrag", 4096, 512, false}, {"p1frag", 8192, 256, false}, {"lpfrag", 2048, 1024, false},
        {"gpfrag", 2080, 1024, false}, {"l3frag", 16384, 128, false}, {"pRfrag", 4096, 512, true},
        {"g1frag", 4128, 512, false},
    };
    for (const auto& c : cases) {
        auto plan = memsqueeze::fragPlan(c.mode);
        // Stops here on an empty plan, because the next lines dereference it.
        ASSERT_TRUE(plan) << c.mode;
        EXPECT_EQ(plan->chunkSize, c.size) << c.mode;
        EXPECT_EQ(plan->count, c.count) << c.mode;
        EXPECT_EQ(plan->reallocate, c.reallocate) << c.mode;
    }
    EXPECT_FALSE(memsqueeze::fragPlan("xfrag"));
    EXPECT_FALSE(memsqueeze::fragPlan(""));
}

TEST(MemsqueezeOptions, ArgumentsAndTheirDefaults)
{
    const char* all[] = {"memsqueeze", "512", "100", "5", "Rf00"};
    auto o = memsqueeze::parseOptions(5, all);
    EXPECT_EQ(o.chunkSize, 512u);
    EXPECT_EQ(o.totalKiB, 100u);
    EXPECT_EQ(o.printStepKiB, 5u);
    EXPECT_EQ(o.mode, "Rf00");
    // A lone word that is not a number is taken as the mode and leaves the numeric defaults in
    // place.
    const char* one[] = {"memsqueeze", "rand"};
    o = memsqueeze::parseOptions(2, one);
    EXPECT_EQ(o.chunkSize, 1024u);
    EXPECT_EQ(o.totalKiB, 0u);
    EXPECT_EQ(o.printStepKiB, 10u);
    EXPECT_EQ(o.mode, "rand");
    // Negative numbers give the defaults too, and the last one is still read as a number, so the
    // mode stays empty.
    const char* negative[] = {"memsqueeze", "-5", "-1", "-3"};
    o = memsqueeze::parseOptions(4, negative);
    EXPECT_EQ(o.chunkSize, 1024u);
    EXPECT_EQ(o.totalKiB, 0u);
    EXPECT_EQ(o.printStepKiB, 10u);
    EXPECT_EQ(o.mode, "");
}

}  // namespace
