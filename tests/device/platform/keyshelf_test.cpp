/*
 * Exercises a property store kept in uci files under /etc/config, through its C calls, its
 * command-line program and its shared library. Keys that start with "persist." live in the package
 * "persist" and the others in "properties"; the next part of the key names the section and the
 * rest the option. Each test starts from a fresh device root with no package in it. Results are
 * checked through get, through the file's text, and through property_list, whose callback fills
 * the vector that g_listed points to.
 */
#include "device/platform/keyshelf.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

#include <gtest/gtest.h>

#include "device/support/device_test_support.h"

namespace keyshelf_test {

// Gives each test its own root. Writing the placeholder file makes the /etc/config folder without
// creating a package.
struct KeyShelf : ::testing::Test {
    devtest::DeviceRoot root;
    KeyShelf() { root.write("/etc/config/.keep", ""); }
    devtest::Result cli(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv{KEYSHELF_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        // The program is a separate process, so it is told of the root through its environment.
        return devtest::run(argv, {{"DEVICE_ROOT", root.path()}});
    }
    // Joins the returned length and the value, so that one comparison checks both: "csfb" gives
    // "4:csfb". The zeroed buffer makes a refused call read as "-1:".
    std::string get(const char* key, const char* def = nullptr)
    {
        char value[PROPERTY_VALUE_MAX] = {};
        int n = property_get(key, value, def);
        return std::to_string(n) + ":" + value;
    }
};

// The cookie is not passed on, so the test keeps its list here.
std::vector<std::string>* g_listed = nullptr;

// Set g_listed before passing this to property_list and clear it afterwards, since the vector
// belongs to the calling test.
void collect(const char* key, const char* value, void* cookie)
{
    EXPECT_EQ(cookie, nullptr);
    g_listed->push_back(std::string(key) + "=" + value);
}

TEST_F(KeyShelf, FirstSetMakesThePackageAndTheSection)
{
    EXPECT_EQ(property_set("sys.lte.mode", "csfb"), 0);
    // The first part of the key becomes the section, of type 0. The dot left in "lte.mode" is
    // stored as two underscores, because a uci name cannot hold a dot.
    EXPECT_EQ(root.read("/etc/config/properties"), "\nconfig 0 'sys'\n\toption lte__mode 'csfb'\n\n");
    EXPECT_EQ(get("sys.lte.mode"), "4:csfb");
    // A key that names just a section reads as the section's type.
    EXPECT_EQ(get("sys"), "1:0");

    auto listed = cli({});
    EXPECT_EQ(listed.exitCode, 0);
    EXPECT_EQ(listed.out, "[sys]: [0]\n[sys.lte.mode]: [csfb]\n");
    auto one = cli({"sys.lte.mode"});
    EXPECT_EQ(one.out, "csfb\n");
    auto missing = cli({"sys.none", "dflt"});
    // A missing key is no failure for the program: the default goes to standard output, the notice
    // to standard error, and the exit code stays 0.
    EXPECT_EQ(missing.exitCode, 0);
    EXPECT_EQ(missing.out, "dflt\n");
    EXPECT_EQ(missing.err, "Entry not found sys.none\n");
    // The store's own program reads the same file.
    auto uci = devtest::run({UCI_PROGRAM, "get", "properties.sys.lte__mode"}, {{"DEVICE_ROOT", root.path()}});
    EXPECT_EQ(uci.out, "csfb\n");
}

TEST_F(KeyShelf, EdgeCases)
{
    // One call and its outcome, with the result turned into text so that the three operations
    // share one table.
    struct Step {
        const char* op;  // set, del, get
        const char* key;
        const char* value;  // set: value; get: default
        std::string expected;  // set/del: result; get: "n:value"
    };
    // 4 + 130 = 134 characters. The second key differs in its last character alone, so cutting
    // both at 128 would make them the same key.
    const std::string longKey = "sys." + std::string(130, 'k');
    const std::string longKey2 = longKey + "2";
    const Step steps[] = {
        {"set", "ro.boot.x", "1", "0"},
        {"set", "ro.boot.x", "2", "-5"},
        {"del", "ro.boot.x", nullptr, "-5"},
        {"get", "ro.boot.x", nullptr, "1:1"},
        {"set", "persist.route.x", "a", "0"},
        {"set", "persist.route.x", "b", "-5"},
        {"del", "persist.route.x", nullptr, "-5"},
        {"set", "persist.sys.a.b.c", "deep", "0"},
        {"get", "persist.sys.a.b.c", nullptr, "4:deep"},
        {"get", "sys.missing", "0", "1:0"},
        {"get", "sys.missing", nullptr, "0:"},
        {"set", "sys.v", "x", "0"},
        {"del", "sys.v", nullptr, "0"},
        {"get", "sys.v", "d", "1:d"},
        {"del", "sys.v", nullptr, "3"},
        {"set", "", "x", "-1"},
        {"set", "properties.x", "v", "-2"},
        {"del", "properties.x", nullptr, "-2"},
        {"get", "properties.x", nullptr, "-1:"},
        // A path over 128 characters is refused, never cut to alias another key.
        {"set", longKey.c_str(), "a", "-1"},
        {"set", longKey2.c_str(), "b", "-1"},
        {"get", longKey.c_str(), "none", "4:none"},
        {"del", longKey.c_str(), nullptr, "-1"},
        // "=" in a key would make the store set another key: refused.
        {"set", "sys.ab", "1", "0"},
        {"set", "sys.a=b", "v", "2"},
        {"del", "sys.a=b", nullptr, "2"},
        {"get", "sys.a", "none", "4:none"},
        {"del", "sys.ab", nullptr, "0"},
        {"set", "persist.hl.imei", "123456789012345", "0"},
        {"get", "persist.hl.imei", nullptr, "15:123456789012345"},
        // An empty value deletes an option, but never empties a section.
        {"set", "sys", "", "-1"},
        {"set", "persist.hl", "", "-1"},
        {"get", "persist.hl.imei", nullptr, "15:123456789012345"},
        {"set", "persist.hl.imei", "", "0"},
        {"get", "persist.hl.imei", "gone", "4:gone"},
        {"get", "persist.hl", nullptr, "1:0"},
    };
    // The steps share one store, so their order matters. For example, "ro.boot.x" is set to 1, the
    // next set and the delete both give -5, and the get after them still finds 1.
    for (const Step& s : steps) {
        std::string got;
        if (std::string(s.op) == "set")
            got = std::to_string(property_set(s.key, s.value));
        else if (std::string(s.op) == "del")
            got = std::to_string(property_del(s.key));
        else
            got = get(s.key, s.value);
        EXPECT_EQ(got, s.expected) << s.op << " " << s.key;
    }
    char buf[PROPERTY_VALUE_MAX];
    EXPECT_EQ(property_get(nullptr, buf, "x"), 0);
    EXPECT_EQ(property_set("k", nullptr), -1);
    EXPECT_EQ(property_del(nullptr), -1);

    std::vector<std::string> listed;
    g_listed = &listed;
    // Passes a cookie on purpose: collect expects to receive null all the same.
    EXPECT_EQ(property_list(collect, &listed), 0);
    g_listed = nullptr;
    // The "properties" entries come before the "persist" ones, each section ahead of its options.
    // "sys" and "persist.hl" are still listed although their last options were deleted, and the
    // refused keys left nothing behind.
    EXPECT_EQ(listed, (std::vector<std::string>{"ro=0", "ro.boot.x=1", "sys=0", "persist.route=0",
                                                "persist.route.x=a", "persist.sys=0", "persist.sys.a.b.c=deep",
                                                "persist.hl=0"}));
}

TEST_F(KeyShelf, APackageThatIsNoFileIsNeitherReadNorWaitedOn)
{
    // Opening a fifo to read normally blocks until a writer comes, so a store that simply opened
    // its package would hang this test.
    ASSERT_EQ(mkfifo((root / "/etc/config/properties").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((root / "/etc/config/persist").c_str(), 0600), 0);
    EXPECT_EQ(get("sys.x", "d"), "1:d");
    EXPECT_NE(property_set("sys.x", "1"), 0);
    EXPECT_NE(property_set("persist.a.b", "1"), 0);
    EXPECT_NE(property_del("sys.x"), 0);
    std::vector<std::string> listed;
    g_listed = &listed;
    EXPECT_EQ(property_list(collect, nullptr), 0);
    g_listed = nullptr;
    EXPECT_TRUE(listed.empty());
}

TEST_F(KeyShelf, WrongArgumentsShowTheUsage)
{
    const std::string usage = "Usage: keyshelf [<key> [<default>]]\n";
    // Covers both help flags, one argument too many and an empty key. All of them exit with 0 and
    // print on standard error alone.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-h"}, {"--help"}, {"a", "b", "c"}, {""}}) {
        auto r = cli(args);
        EXPECT_EQ(r.exitCode, 0) << args[0];
        EXPECT_EQ(r.out, "") << args[0];
        EXPECT_EQ(r.err, usage) << args[0];
    }
}

TEST_F(KeyShelf, ListsHaveNoValueAndLongValuesAreCapped)
{
    root.write("/etc/config/properties", "config 0 'net'\n\tlist dns 'a'\n\tlist dns 'b'\n");
    // The option exists but holds a list, and is treated like a missing one: the default comes
    // back.
    EXPECT_EQ(get("net.dns", "none"), "4:none");
    std::string longValue(200, 'v');
    EXPECT_EQ(property_set("net.big", longValue.c_str()), 0);
    // The stored value is longer than what a caller gets: property_get stops at 91 characters,
    // while the program further down prints 95.
    EXPECT_EQ(get("net.big"), "91:" + std::string(91, 'v'));
    char small[10];
    // A buffer of 10 takes 9 characters and the terminating zero, and the result is the length
    // after the cut.
    EXPECT_EQ(property_get_n("net.big", small, sizeof small, nullptr), 9);
    EXPECT_EQ(std::string(small), std::string(9, 'v'));
    EXPECT_EQ(cli({"net.big"}).out, std::string(95, 'v') + "\n");
}

TEST_F(KeyShelf, TwoProcessesSettingAtOnceLoseNothing)
{
    const int perProcess = 1000;
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        // Both children write the same package file, so an update made from an outdated copy would
        // drop the other child's keys.
        children[c] = fork();
        if (children[c] == 0) {
            // Each child first makes its own section, then fills it.
            for (int i = 0; i < perProcess; ++i) {
                std::string key = "w" + std::to_string(c) + ".k" + std::to_string(i);
                if (property_set(key.c_str(), std::to_string(i).c_str()) != 0)
                    _exit(1);
            }
            // _exit leaves at once, so the child does not run the parent's fixture teardown or the
            // remaining tests.
            _exit(0);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::vector<std::string> listed;
    g_listed = &listed;
    property_list(collect, nullptr);
    g_listed = nullptr;
    std::set<std::string> unique(listed.begin(), listed.end());
    // 2 x 1000 options plus the two sections w0 and w1 make 2002. The set keeps a key listed twice
    // from hiding a lost one.
    EXPECT_EQ(unique.size(), 2u * perProcess + 2);
    EXPECT_TRUE(unique.count("w1.k999=999"));
}

TEST_F(KeyShelf, TheSharedLibraryServesItsUsersAndRunsAsTheProgram)
{
    // RTLD_LOCAL keeps the library's symbols apart from the store linked into this test, so the
    // calls below have to go through dlsym.
    void* library = dlopen(LIBKEYSHELF, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto set = reinterpret_cast<int (*)(const char*, const char*)>(dlsym(library, "property_set"));
    // This local name hides the fixture's get, which is why the later check goes through
    // this->get.
    auto get = reinterpret_cast<int (*)(const char*, char*, const char*)>(dlsym(library, "property_get"));
    ASSERT_NE(set, nullptr);
    ASSERT_NE(get, nullptr);
    // Only the property interface is shown; the store inside stays its own.
    EXPECT_EQ(dlsym(library, "uci_load"), nullptr);
    EXPECT_EQ(set("persist.hl.imei", "123456789012345"), 0);
    char value[PROPERTY_VALUE_MAX] = {};
    EXPECT_EQ(get("persist.hl.imei", value, nullptr), 15);
    EXPECT_STREQ(value, "123456789012345");
    // What the library wrote, this process's own copy of the store reads.
    EXPECT_EQ(this->get("persist.hl.imei"), "15:123456789012345");
    EXPECT_EQ(dlclose(library), 0);

#ifdef __SANITIZE_THREAD__
    // The thread sanitizer's runtime cannot start in a shared object run as
    // the program; the library's own build and the CI build run it.
    return;
#endif
    // The shared object itself is started as a program, and gives the same listing as the
    // command-line tool.
    auto listed = devtest::run({LIBKEYSHELF}, {{"DEVICE_ROOT", root.path()}});
    EXPECT_EQ(listed.exitCode, 0);
    EXPECT_EQ(listed.out, "[persist.hl]: [0]\n[persist.hl.imei]: [123456789012345]\n");
    auto one = devtest::run({LIBKEYSHELF, "persist.hl.imei"}, {{"DEVICE_ROOT", root.path()}});
    EXPECT_EQ(one.out, "123456789012345\n");
}

}  // namespace keyshelf_test
