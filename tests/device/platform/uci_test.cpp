/*
 * Exercises the configuration store from text to disk: parsing and exporting, lookups by path,
 * edits held in a context, commits that merge with other writers, and the command-line program
 * built on top. Most tests write a package under a private root, look up a path such as "p.a.x=1"
 * to fill a uci_ptr, pass that to set or delete, and then commit. Nothing reaches the file before
 * the commit, so the expected results compare the text on disk with what the context holds. Two
 * contexts, or a forked child, play the part of another writer.
 */
#include "device/platform/uci.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "device/support/device_test_support.h"

namespace uci_test {

// Lets unique_ptr free a context, so that an ASSERT leaving a test early does not leak it.
struct CtxDeleter {
    void operator()(uci_context* c) const { uci_free_context(c); }
};
using Ctx = std::unique_ptr<uci_context, CtxDeleter>;

// A file that cannot be opened gives an empty string and no error, so a caller that needs the
// content has to check for that.
std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Parses the text as a package and returns its export. The text is copied out before the package
// is freed.
std::string roundTrip(uci_context* ctx, const std::string& text)
{
    uci_package* p = nullptr;
    EXPECT_EQ(device::uci_parse_text(ctx, "pkg", text, &p), UCI_OK) << text;
    std::string out = device::uci_export_text(p);
    device::uci_free_package(p);
    return out;
}

// Gives each test its own root and one context. file() reads the package from disk, past the
// context, and so shows what has been committed.
struct UciStore : ::testing::Test {
    devtest::DeviceRoot root;
    Ctx ctx{uci_alloc_context()};
    UciStore() { root.write("/etc/config/.keep", ""); }
    std::string file(const std::string& pkg) { return root.read("/etc/config/" + pkg); }
};

TEST(UciText, HandWrittenGoldensRoundTrip)
{
    devtest::DeviceRoot root;
    Ctx ctx(uci_alloc_context());
    for (const char* name : {"mixed", "properties", "multiline"}) {
        std::string dir = std::string(IT_TEST_DATA) + "/device/uci/";
        std::string expected = slurp(dir + name + ".out");
        // Without this check a missing golden file would be compared as empty text.
        ASSERT_FALSE(expected.empty()) << name;
        EXPECT_EQ(roundTrip(ctx.get(), slurp(dir + name + ".in")), expected) << name;
        // The exported form is a fixed point: parsing and exporting it again must change nothing.
        EXPECT_EQ(roundTrip(ctx.get(), expected), expected) << name;
    }
}

TEST(UciText, MalformedTextIsRefusedWithItsLine)
{
    using namespace std::string_literals;
    struct Case {
        std::string text;
        int line;
    } cases[] = {
        {"config a 'b\n", 1},                          // quote left open
        {"\n'config a b\n", 2},                        // quote left open on the first word
        {"\n\toption x 'y'\n", 2},                     // option before any section
        {"config a 'b-c'\n", 1},                       // bad section name
        {"config a b\n\toption x y z\n", 2},           // extra word
        {"config\n", 1},                               // no type
        {"config a b\n\toption x.y 'v'\n", 2},         // bad option name
        {"config a b\n\tlist x\n", 2},                 // no value
        {"config a b\n\tfrobnicate x y\n", 2},         // unknown keyword
        {"config a b\n\toption x \"open\n\n", 2},      // double quote left open
        {"config a b\n\toption x end\\", 2},           // escape at the end
        {"config a b\n\n\toption x 'v\0w'\n"s, 3},     // NUL inside a value
    };
    devtest::DeviceRoot root;
    Ctx ctx(uci_alloc_context());
    for (const Case& c : cases) {
        uci_package* p = nullptr;
        // Cleared for each case, so a line number left from the previous one cannot pass as this
        // one's.
        ctx->err_line = 0;
        EXPECT_EQ(device::uci_parse_text(ctx.get(), "x", c.text, &p), UCI_ERR_PARSE) << c.text;
        EXPECT_EQ(ctx->err_line, c.line) << c.text;
        EXPECT_EQ(p, nullptr);
    }
}

TEST_F(UciStore, LookupsPlainAndExtended)
{
    root.write("/etc/config/net", "config iface 'lan'\n\toption ip '1'\n\tlist dns 'a'\nconfig rule\nconfig rule\n\toption n '2'\n");
    uci_ptr ptr{};
    // A missing package fails the lookup, whereas the missing section and option below do not.
    EXPECT_EQ(uci_lookup_ptr(ctx.get(), &ptr, "missing.a.b", false), UCI_ERR_NOTFOUND);
    EXPECT_EQ(uci_lookup_ptr(ctx.get(), &ptr, "net.lan.ip", false), UCI_OK);
    EXPECT_TRUE(ptr.flags & UCI_LOOKUP_COMPLETE);
    EXPECT_EQ(ptr.last->type, UCI_TYPE_OPTION);
    EXPECT_STREQ(ptr.o->v.string, "1");
    EXPECT_EQ(uci_lookup_ptr(ctx.get(), &ptr, "net.lan", false), UCI_OK);
    EXPECT_EQ(ptr.last->type, UCI_TYPE_SECTION);
    EXPECT_STREQ(ptr.s->type, "iface");
    // A path whose tail does not exist still returns UCI_OK. The COMPLETE flag stays clear and
    // last points at the deepest element found, here the package, so callers have to test the flag
    // and not just the result.
    EXPECT_EQ(uci_lookup_ptr(ctx.get(), &ptr, "net.wan.ip", false), UCI_OK);
    EXPECT_FALSE(ptr.flags & UCI_LOOKUP_COMPLETE);
    EXPECT_EQ(ptr.last->type, UCI_TYPE_PACKAGE);
    EXPECT_EQ(uci_lookup_ptr(ctx.get(), &ptr, "net.lan.nope=v", true), UCI_OK);
    EXPECT_FALSE(ptr.flags & UCI_LOOKUP_COMPLETE);
    // The text after "=" is handed back as value even though the option does not exist, which is
    // what lets uci_set create it.
    EXPECT_STREQ(ptr.value, "v");
    EXPECT_EQ(ptr.last->type, UCI_TYPE_SECTION);
    // A negative index counts from the end: of the two rule sections, -1 is the second, whose n is
    // '2'. Index 5 is past both and gives NOTFOUND, unlike an absent name.
    EXPECT_EQ(uci_lookup_ptr(ctx.get(), &ptr, "net.@rule[-1].n", true), UCI_OK);
    EXPECT_STREQ(ptr.o->v.string, "2");
    EXPECT_EQ(uci_lookup_ptr(ctx.get(), &ptr, "net.@rule[5]", true), UCI_ERR_NOTFOUND);
    for (const char* bad : {"net.a-b", "net..x", "net.a.b.c", "", "net.lan.x y", "a/b"})
        EXPECT_EQ(uci_lookup_ptr(ctx.get(), &ptr, bad, true), UCI_ERR_INVAL) << bad;
    uci_section* lan = uci_lookup_section(ctx.get(), uci_lookup_package(ctx.get(), "net"), "lan");
    EXPECT_STREQ(uci_lookup_option_string(ctx.get(), lan, "ip"), "1");
    EXPECT_EQ(uci_lookup_option_string(ctx.get(), lan, "dns"), nullptr);  // a list has no text
    uci_package* again = nullptr;
    // The lookups above have already loaded "net" into this context, and an explicit load does not
    // replace it.
    EXPECT_EQ(uci_load(ctx.get(), "net", &again), UCI_ERR_DUPLICATE);
}

TEST_F(UciStore, SetDeleteAddAndCommit)
{
    root.write("/etc/config/p", "config t 'a'\n\toption x '1'\n\toption y '2'\n");
    // An unusual mode, so that a commit that rewrites the file with default permissions would be
    // noticed.
    chmod((root / "/etc/config/p").c_str(), 0640);
    uci_ptr ptr{};
    ASSERT_EQ(uci_lookup_ptr(ctx.get(), &ptr, "p.missing.x=1", true), UCI_OK);
    // The lookup succeeded with only the package found. An option cannot be set in a section that
    // does not exist, and the section is not created on the way.
    EXPECT_EQ(uci_set(ctx.get(), &ptr), UCI_ERR_INVAL);  // no section, no option
    ASSERT_EQ(uci_lookup_ptr(ctx.get(), &ptr, "p.b=kind", true), UCI_OK);
    EXPECT_EQ(uci_set(ctx.get(), &ptr), UCI_OK);
    ASSERT_EQ(uci_lookup_ptr(ctx.get(), &ptr, "p.b.v=it's", true), UCI_OK);
    EXPECT_EQ(uci_set(ctx.get(), &ptr), UCI_OK);
    ASSERT_EQ(uci_lookup_ptr(ctx.get(), &ptr, "p.a.x", true), UCI_OK);
    EXPECT_EQ(uci_delete(ctx.get(), &ptr), UCI_OK);
    ASSERT_EQ(uci_lookup_ptr(ctx.get(), &ptr, "p.a.y=", true), UCI_OK);
    EXPECT_EQ(uci_set(ctx.get(), &ptr), UCI_OK);  // empty value deletes
    ASSERT_EQ(uci_lookup_ptr(ctx.get(), &ptr, "p.a.gone", true), UCI_OK);
    EXPECT_EQ(uci_delete(ctx.get(), &ptr), UCI_ERR_NOTFOUND);
    uci_section* anon = nullptr;
    EXPECT_EQ(uci_add_section(ctx.get(), ptr.p, "client", &anon), UCI_OK);
    // Filled in by hand from names instead of by a lookup, which uci_set must accept as well. The
    // new section is reached through the name it was given in memory.
    ptr = uci_ptr{};
    ptr.p = anon->package;
    ptr.section = anon->e.name;
    ptr.option = "mac";
    ptr.value = "00:11";
    EXPECT_EQ(uci_set(ctx.get(), &ptr), UCI_OK);
    EXPECT_EQ(file("p"), "config t 'a'\n\toption x '1'\n\toption y '2'\n");  // nothing written yet
    uci_package* p = ptr.p;
    ASSERT_EQ(uci_commit(ctx.get(), &p, false), UCI_OK);
    // The quote in "it's" is written by closing the string, escaping one quote and opening it
    // again. The added section is written without its in-memory name, so it stays unnamed on disk.
    EXPECT_EQ(file("p"), "\nconfig t 'a'\n\nconfig kind 'b'\n\toption v 'it'\\''s'\n\nconfig client\n\toption mac '00:11'\n\n");
    struct stat st{};
    stat((root / "/etc/config/p").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Nothing changed: the file is not rewritten.
    ino_t before = st.st_ino;
    ASSERT_EQ(uci_lookup_ptr(ctx.get(), &ptr, "p.b.v=it's", true), UCI_OK);
    EXPECT_EQ(uci_set(ctx.get(), &ptr), UCI_OK);
    ASSERT_EQ(uci_commit(ctx.get(), &p, false), UCI_OK);
    stat((root / "/etc/config/p").c_str(), &st);
    EXPECT_EQ(st.st_ino, before);
}

TEST_F(UciStore, CommitMergesWithOtherWritersAndKeepsUnreadableFiles)
{
    root.write("/etc/config/p", "config t 'a'\n");
    Ctx other(uci_alloc_context());
    uci_ptr mine{}, theirs{};
    // Both contexts load the file before either commits, so each works from a copy without the
    // other's option.
    ASSERT_EQ(uci_lookup_ptr(ctx.get(), &mine, "p.a.x=1", true), UCI_OK);
    ASSERT_EQ(uci_lookup_ptr(other.get(), &theirs, "p.a.y=2", true), UCI_OK);
    ASSERT_EQ(uci_set(ctx.get(), &mine), UCI_OK);
    ASSERT_EQ(uci_set(other.get(), &theirs), UCI_OK);
    ASSERT_EQ(uci_commit(other.get(), &theirs.p, false), UCI_OK);
    ASSERT_EQ(uci_commit(ctx.get(), &mine.p, false), UCI_OK);
    // y stands before x because the other context committed first and this change was applied to
    // the file as it was then, not to the older copy in memory.
    EXPECT_EQ(file("p"), "\nconfig t 'a'\n\toption y '2'\n\toption x '1'\n\n");
    // The context sees the merged package after its commit.
    EXPECT_STREQ(uci_lookup_option_string(ctx.get(), uci_lookup_section(ctx.get(), mine.p, "a"), "y"), "2");

    root.write("/etc/config/p", "config t 'a\n");
    // Succeeds although the file is now broken, because the package is already loaded. The commit
    // is what reads the file again, fails on the open quote and leaves the text as it is.
    ASSERT_EQ(uci_lookup_ptr(ctx.get(), &mine, "p.a.z=3", true), UCI_OK);
    ASSERT_EQ(uci_set(ctx.get(), &mine), UCI_OK);
    EXPECT_EQ(uci_commit(ctx.get(), &mine.p, false), UCI_ERR_PARSE);
    EXPECT_EQ(file("p"), "config t 'a\n");
}

TEST_F(UciStore, ReadersNeverSeeATornFile)
{
    // Long values make the file large: 20 options of 4000 characters come to about 80 kB, which
    // gives a reader a chance to meet a half-written state.
    std::string big(4000, 'v');
    root.write("/etc/config/p", "config t 'a'\n");
    pid_t child = fork();
    if (child == 0) {
        Ctx c(uci_alloc_context());
        for (int i = 0; i < 60; ++i) {
            uci_ptr ptr{};
            // i % 20 goes over the same 20 options three times, so the file first grows and then
            // has values replaced. At i = 25, o5 becomes the long text followed by 25.
            std::string assignment = "p.a.o" + std::to_string(i % 20) + "=" + big + std::to_string(i);
            if (uci_lookup_ptr(c.get(), &ptr, assignment.c_str(), true) != UCI_OK || uci_set(c.get(), &ptr) != UCI_OK ||
                uci_commit(c.get(), &ptr.p, false) != UCI_OK)
                _exit(1);
        }
        // Leaves without running destructors or test cleanup, which belong to the parent process.
        _exit(0);
    }
    int loads = 0;
    int status = 0;
    // Returns 0 while the child is still running, so loading goes on alongside its commits. The
    // call that ends the loop also collects the child's exit status.
    while (waitpid(child, &status, WNOHANG) == 0) {
        // A new context for each pass, since one that holds the package already refuses to load it
        // again.
        Ctx c(uci_alloc_context());
        uci_package* p = nullptr;
        ASSERT_EQ(uci_load(c.get(), "p", &p), UCI_OK);
        uci_element* s;
        uci_foreach_element(&p->sections, s)
        {
            uci_element* o;
            uci_foreach_element(&uci_to_section(s)->options, o)
            ASSERT_EQ(std::string(uci_to_option(o)->v.string).substr(0, big.size()), big);
        }
        ++loads;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Guards against passing without a single load, should the child finish first.
    EXPECT_GT(loads, 0);
}

TEST_F(UciStore, CommandLineGetShowSet)
{
    root.write("/etc/config/network", "config interface 'lan'\n\tlist dns 'a'\n\tlist dns 'b'\nconfig rule\n\toption n '1'\n");
    // Runs the real program as a separate process on this test's root, so only what a command
    // committed to disk is visible to the next.
    auto uci = [&](std::vector<std::string> args) {
        args.insert(args.begin(), UCI_PROGRAM);
        return devtest::run(args, {{"DEVICE_ROOT", root.path()}});
    };
    // An empty err means that the error output is not checked, as for the unknown command, where
    // just the exit code and the empty output matter.
    struct Case {
        std::vector<std::string> args;
        int exit;
        std::string out;
        std::string err;
    } cases[] = {
        {{"set", "network.lan.proto=static"}, 0, "", ""},
        {{"get", "network.lan.proto"}, 0, "static\n", ""},
        {{"get", "network.lan"}, 0, "interface\n", ""},
        {{"get", "network.lan.dns"}, 0, "a b\n", ""},
        {{"get", "network.@rule[0].n"}, 0, "1\n", ""},
        {{"get", "network.lan.none"}, 1, "", "uci: Entry not found\n"},
        {{"get", "nosuch.a.b"}, 1, "", "uci: Entry not found\n"},
        {{"set", "network.wan.x=1"}, 1, "", "uci: Invalid argument\n"},
        {{"show", "network"},
         0,
         "network.lan=interface\nnetwork.lan.dns='a' 'b'\nnetwork.lan.proto='static'\nnetwork.@rule[0]=rule\n"
         "network.@rule[0].n='1'\n",
         ""},
        {{"show", "network.lan.proto"}, 0, "network.lan.proto='static'\n", ""},
        {{"frob"}, 1, "", ""},
    };
    for (const Case& c : cases) {
        auto r = uci(c.args);
        EXPECT_EQ(r.exitCode, c.exit) << c.args[0] << " " << c.args.back();
        EXPECT_EQ(r.out, c.out) << c.args.back();
        if (!c.err.empty()) {
            EXPECT_EQ(r.err, c.err) << c.args.back();
        }
    }
    // "isPipeMode" style use through a shell line: output and status only.
    auto piped = devtest::run({"/bin/sh", "-c", std::string(UCI_PROGRAM) + " get network.lan.proto 2> /dev/null"},
                              {{"DEVICE_ROOT", root.path()}});
    EXPECT_EQ(piped.out, "static\n");
}

TEST_F(UciStore, AChangeToAnUnnamedSectionFollowsItOrFailsTheCommit)
{
    // Three unnamed sections that differ only in n, so the expected text shows which of them
    // received a change.
    const std::string three = "config t\n\toption n 'a'\nconfig t\n\toption n 'b'\nconfig t\n\toption n 'c'\n";
    struct Case {
        const char* what;
        std::string start;
        std::string theirs;  // the other writer's change, committed first
        std::string mine;    // "name=value" sets, a bare name deletes
        int result;
        std::string file;
    } cases[] = {
        {"an earlier section went", three, "p.@t[0]", "p.@t[1].mark=1", UCI_OK,
         "\nconfig t\n\toption n 'b'\n\toption mark '1'\n\nconfig t\n\toption n 'c'\n\n"},
        {"an earlier section went, mine deletes", three, "p.@t[0]", "p.@t[1]", UCI_OK,
         "\nconfig t\n\toption n 'c'\n\n"},
        {"another section changed", three, "p.@t[0].n=z", "p.@t[2].mark=1", UCI_OK,
         "\nconfig t\n\toption n 'z'\n\nconfig t\n\toption n 'b'\n\nconfig t\n\toption n 'c'\n\toption mark '1'\n\n"},
        {"my section went", three, "p.@t[1]", "p.@t[1].mark=1", UCI_ERR_NOTFOUND,
         "\nconfig t\n\toption n 'a'\n\nconfig t\n\toption n 'c'\n\n"},
        {"my section changed", three, "p.@t[1].n=x", "p.@t[1].mark=1", UCI_ERR_NOTFOUND,
         "\nconfig t\n\toption n 'a'\n\nconfig t\n\toption n 'x'\n\nconfig t\n\toption n 'c'\n\n"},
        {"sections alike", "config t\nconfig t\nconfig t\n", "p.@t[0]", "p.@t[1].mark=1", UCI_ERR_DUPLICATE,
         "\nconfig t\n\nconfig t\n\n"},
    };
    for (const Case& c : cases) {
        root.write("/etc/config/p", c.start);
        Ctx mineCtx(uci_alloc_context()), theirCtx(uci_alloc_context());
        uci_ptr mine{}, theirs{};
        ASSERT_EQ(uci_lookup_ptr(mineCtx.get(), &mine, c.mine.c_str(), true), UCI_OK) << c.what;
        // The change is made in memory while the file still has its starting content. The other
        // writer then commits, so the last commit meets a file that has moved on.
        ASSERT_EQ(c.mine.find('=') != std::string::npos ? uci_set(mineCtx.get(), &mine)
                                                        : uci_delete(mineCtx.get(), &mine),
                  UCI_OK)
            << c.what;
        ASSERT_EQ(uci_lookup_ptr(theirCtx.get(), &theirs, c.theirs.c_str(), true), UCI_OK) << c.what;
        ASSERT_EQ(c.theirs.find('=') != std::string::npos ? uci_set(theirCtx.get(), &theirs)
                                                          : uci_delete(theirCtx.get(), &theirs),
                  UCI_OK)
            << c.what;
        ASSERT_EQ(uci_commit(theirCtx.get(), &theirs.p, false), UCI_OK) << c.what;
        EXPECT_EQ(uci_commit(mineCtx.get(), &mine.p, false), c.result) << c.what;
        // Checked after failures too: a refused commit must leave the other writer's result as it
        // was.
        EXPECT_EQ(file("p"), c.file) << c.what;
    }
}

TEST_F(UciStore, UnnamedSectionsAreNamedInLinearTime)
{
    // The traffic daemon keeps one unnamed section per client and day.
    std::string unnamed, named;
    for (int i = 0; i < 30000; ++i) {
        unnamed += "config t\n\toption n '" + std::to_string(i) + "'\n";
        named += "config t 's" + std::to_string(i) + "'\n\toption n '" + std::to_string(i) + "'\n";
    }
    root.write("/etc/config/unnamed", unnamed);
    root.write("/etc/config/named", named);
    // Every name an unnamed section could be given at one place, taken.
    std::string taken;
    // Fills all 65536 names from cfg000000 to cfg00ffff, so the unnamed section added last has to
    // be given a name outside that range.
    for (int i = 0; i < 0x10000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "cfg00%04x", i);
        taken += std::string("config t '") + name + "'\n";
    }
    taken += "config t\n\toption n 'last'\n";
    root.write("/etc/config/taken", taken);
    auto uci = [&](const std::string& what) {
        return devtest::run({UCI_PROGRAM, "get", what}, {{"DEVICE_ROOT", root.path()}}, std::chrono::seconds(60));
    };
    // The program's own processor time, which a loaded machine stretches
    // far less than the clock on the wall.
    auto cpu = [] {
        // Covers children that have ended and been waited for, and adds up over the whole test
        // process. That is why each cost is the difference between two readings.
        rusage usage{};
        getrusage(RUSAGE_CHILDREN, &usage);
        return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    };
    auto before = cpu();
    EXPECT_EQ(uci("named.s29999.n").out, "29999\n");
    auto namedCost = cpu() - before;
    before = cpu();
    // Reaching the last of 30000 sections by index requires the whole package to be loaded, so
    // naming cost that grew with the square of the count would show here.
    EXPECT_EQ(uci("unnamed.@t[29999].n").out, "29999\n");
    auto unnamedCost = cpu() - before;
    // Under a second (a twentieth of that in a release build), or, when
    // the sanitizers and the machine's load make the program itself
    // slower, no dearer than twice the same package with named sections.
    EXPECT_LT(unnamedCost, std::max<std::chrono::microseconds>(std::chrono::seconds(1), 2 * namedCost))
        << "named " << namedCost.count() << " us";
    auto r = uci("taken.@t[-1].n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "last\n");
}

TEST_F(UciStore, OnlyRegularFilesAreReadAsPackages)
{
    // Opening a FIFO for reading normally blocks until a writer appears, so the load has to reject
    // it without waiting.
    ASSERT_EQ(mkfifo((root / "/etc/config/fifo").c_str(), 0600), 0);
    uci_package* p = nullptr;
    EXPECT_EQ(uci_load(ctx.get(), "fifo", &p), UCI_ERR_IO);
    uci_ptr ptr{};
    EXPECT_EQ(uci_lookup_ptr(ctx.get(), &ptr, "fifo.a.b=1", true), UCI_ERR_IO);
    // A commit onto a path that became a FIFO neither hangs nor writes.
    root.write("/etc/config/p", "config t 'a'\n");
    ASSERT_EQ(uci_lookup_ptr(ctx.get(), &ptr, "p.a.x=1", true), UCI_OK);
    ASSERT_EQ(uci_set(ctx.get(), &ptr), UCI_OK);
    ASSERT_EQ(unlink((root / "/etc/config/p").c_str()), 0);
    // The package was loaded and changed while the path was a regular file, so the commit itself
    // has to look at the file type again.
    ASSERT_EQ(mkfifo((root / "/etc/config/p").c_str(), 0600), 0);
    EXPECT_EQ(uci_commit(ctx.get(), &ptr.p, false), UCI_ERR_IO);
    struct stat st{};
    // lstat looks at the path itself. It must still be the FIFO, which shows that the commit did
    // not put a regular file in its place.
    ASSERT_EQ(lstat((root / "/etc/config/p").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

}  // namespace uci_test
