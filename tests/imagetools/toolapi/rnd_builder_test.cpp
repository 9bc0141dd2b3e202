#include "imagetools/toolapi/rnd_builder.h"

#include "rd_image_fixture.h"
#include "support/test_support.h"
#include "toolapi_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using toolapi_test::Bytes;
using toolapi_test::CapturedStdout;
using toolapi_test::Tree;
using rdimage::Entry;

namespace rnd_builder_test {


RndBuildRequest Request(std::initializer_list<std::pair<uint32_t, std::vector<std::string>>> slots)
{
    RndBuildRequest request;
    for (const auto& [id, files] : slots) {
        RndRequestEntry& entry = request.Entries[request.EntryCount++];
        entry.EntryId = id;
        entry.Files = files;
        entry.FileCount = static_cast<uint32_t>(files.size());
    }
    return request;
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

std::vector<uint8_t> Ff(size_t count)
{
    return std::vector<uint8_t>(count, 0xFF);
}

class RndBuilderTest : public ::testing::Test {
protected:
    void TearDown() override { SetRndSizeLimit(0x20000); }
    it::TempDir tmp;
};

// A 15-byte serial number: one entry of 16 bytes with one byte of padding,
// the end word right after it, the Adler-32 of bytes 8 up to the end word,
// and 0xFF up to 128 KiB. The whole file is compared byte for byte.
TEST_F(RndBuilderTest, SerialNumberFileIsTheFormatByteForByte)
{
    const std::vector<uint8_t> sn = it::RandomBytes(15, 1);
    it::WriteFile(tmp / "sn.bin", sn);
    RndBuildRequest request = Request({{0xCAFE0025, {tmp / "sn.bin"}}});
    ASSERT_TRUE(RNDBuilder(request, tmp / "rd.bin"));

    const std::vector<uint8_t> file = it::ReadFile(tmp / "rd.bin");
    ASSERT_EQ(file.size(), 0x20000u);
    EXPECT_EQ(rdimage::Le32(file, 24), 16u | 1u << 24);
    EXPECT_EQ(file[20 + 136 + 15], 0xFF);
    EXPECT_EQ(rdimage::Le32(file, 20 + 136 + 16), 0xDADADADAu);
    EXPECT_EQ(rdimage::Le32(file, 4), rdimage::ZlibChecksum(file));
    EXPECT_EQ(file, rdimage::Build({{0xCAFE0025, "sn.bin", Concat({sn, Ff(1)}), 0x01000010}}, 0x20000));
    // The request now holds the absolute paths.
    EXPECT_EQ(request.Entries[0].Files[0], tmp / "sn.bin");
}

// IMEI: a 256-byte file gets a NUL and three 0xFF (length word 0x03000104);
// later IMEI files of one request are named IMEI2.bin. MEP records keep their
// last 21 bytes on a 16-byte boundary of the entry data.
TEST_F(RndBuilderTest, ImeiAndMepLayouts)
{
    const std::vector<uint8_t> imei = it::RandomBytes(256, 2);
    const std::vector<uint8_t> imei2 = it::RandomBytes(15, 3);
    const std::vector<uint8_t> mep166 = it::RandomBytes(166, 4);
    const std::vector<uint8_t> mep162 = it::RandomBytes(162, 5);
    it::WriteFile(tmp / "imei_a.bin", imei);
    it::WriteFile(tmp / "imei_b.bin", imei2);
    it::WriteFile(tmp / "mep166.bin", mep166);
    it::WriteFile(tmp / "mep162.bin", mep162);
    RndBuildRequest request = Request({{0xCAFE0010, {tmp / "imei_a.bin", tmp / "imei_b.bin"}},
                                       {0xCAFE0015, {tmp / "mep166.bin", tmp / "mep162.bin"}}});
    ASSERT_TRUE(RNDBuilder(request, tmp / "rd.bin"));

    const auto part = [](const std::vector<uint8_t>& v, size_t from, size_t to) {
        return std::vector<uint8_t>(v.begin() + from, v.begin() + to);
    };
    const std::vector<Entry> expected = {
        {0xCAFE0010, "IMEI.bin", Concat({imei, {0x00}, Ff(3)}), 0x03000104},
        rdimage::Plain(0xCAFE0010, "IMEI2.bin", imei2),
        // 145 record bytes, 15 x 0xFF, the last 21, 3 x 0xFF.
        {0xCAFE0015, "mep166.bin", Concat({part(mep166, 0, 145), Ff(15), part(mep166, 145, 166), Ff(3)}), 0x030000B8},
        // 141 record bytes, 3 x 0xFF, the last 21, 3 x 0xFF.
        {0xCAFE0015, "mep162.bin", Concat({part(mep162, 0, 141), Ff(3), part(mep162, 141, 162), Ff(3)}), 0x030000A8},
    };
    EXPECT_EQ(it::ReadFile(tmp / "rd.bin"), rdimage::Build(expected, 0x20000));
}

// Every allowed MEP size builds; any other size, a short record included,
// fails the build with the MEP text and leaves no RD file.
TEST_F(RndBuilderTest, MepSizes)
{
    for (uint32_t size : {162u, 166u, 258u, 2036u, 2040u, 165u, 21u, 0u, 167u}) {
        SCOPED_TRACE(size);
        const bool allowed = size == 162 || size == 166 || size == 258 || size == 2036 || size == 2040;
        const std::vector<uint8_t> record = it::RandomBytes(size, size);
        it::WriteFile(tmp / "mep.bin", record);
        fs::remove(tmp / "rd.bin");
        RndBuildRequest request = Request({{0xCAFE0015, {tmp / "mep.bin"}}});
        bool built = false;
        const std::string log = CapturedStdout([&] { built = RNDBuilder(request, tmp / "rd.bin"); });
        EXPECT_EQ(built, allowed);
        EXPECT_EQ(fs::exists(tmp / "rd.bin"), allowed);
        if (!allowed) {
            EXPECT_NE(log.find("Invalid input MEP file size for RD bin,please check if your MEP bin file is right !"),
                      std::string::npos);
        }
    }
}

// Web data: the folder's own name heads every entry name, "\" separates the
// parts, every entry has the web id, and the file ends right after the end
// word. A custom folder's names are relative to the folder itself.
TEST_F(RndBuilderTest, FoldersOfWebDataAndCustomEntries)
{
    fs::create_directories(tmp / "site/web/img");
    it::WriteText(tmp / "site/web/index.html", "<html>hello</html>");
    it::WriteFile(tmp / "site/web/img/logo.png", it::RandomBytes(1001, 6));
    fs::create_directories(tmp / "nvm/sub");
    it::WriteFile(tmp / "nvm/a.bin", it::RandomBytes(7, 7));
    it::WriteFile(tmp / "nvm/sub/b.bin", it::RandomBytes(8, 8));

    RndBuildRequest web = Request({{0xCAFE1000, {tmp / "site/web"}}});
    ASSERT_TRUE(RNDBuilder(web, tmp / "web.bin"));
    const std::vector<uint8_t> webFile = it::ReadFile(tmp / "web.bin");
    const std::vector<Entry> webEntries = rdimage::Read(webFile);
    std::set<std::string> names;
    size_t end = 20;
    for (const Entry& e : webEntries) {
        EXPECT_EQ(e.id, 0xCAFE1000u);
        names.insert(e.name);
        end += 136 + (e.lengthWord & 0xFFFFFF);
    }
    EXPECT_EQ(names, (std::set<std::string>{"web\\index.html", "web\\img\\logo.png"}));
    EXPECT_EQ(webFile.size(), end + 4);
    EXPECT_EQ(webFile, rdimage::Build(webEntries, 0));

    RndBuildRequest custom = Request({{0xCAFE0020, {tmp / "nvm"}}});
    ASSERT_TRUE(RNDBuilder(custom, tmp / "nvm.bin"));
    names.clear();
    for (const Entry& e : rdimage::Read(it::ReadFile(tmp / "nvm.bin")))
        names.insert(e.name);
    EXPECT_EQ(names, (std::set<std::string>{"a.bin", "sub\\b.bin"}));
}

// The size limit: an IMEI request whose files exceed it fails up front;
// without an IMEI the finished file fails instead; a front end may lower
// the limit to 64 KiB, which sets the file's size. No failed build leaves a
// file behind, and an older RD file stays as it was.
TEST_F(RndBuilderTest, SizeLimit)
{
    it::WriteFile(tmp / "imei.bin", it::RandomBytes(15, 9));
    it::WriteFile(tmp / "big.bin", it::RandomBytes(0x20000, 10));
    it::WriteText(tmp / "rd.bin", "older RD file");

    RndBuildRequest imei = Request({{0xCAFE0010, {tmp / "imei.bin"}}, {0xCAFE0020, {tmp / "big.bin"}}});
    std::string log = CapturedStdout([&] { EXPECT_FALSE(RNDBuilder(imei, tmp / "rd.bin")); });
    EXPECT_NE(log.find("\nZMRBHD exception:\nImages length amount:0x2000f bytes exceeds 0x20000 bytes limit!\n\n"),
              std::string::npos)
        << log;

    RndBuildRequest plain = Request({{0xCAFE0020, {tmp / "big.bin"}}});
    log = CapturedStdout([&] { EXPECT_FALSE(RNDBuilder(plain, tmp / "rd.bin")); });
    EXPECT_NE(log.find("RND file length is larger than 128k.\n"), std::string::npos) << log;
    EXPECT_EQ(it::ReadText(tmp / "rd.bin"), "older RD file");

    SetRndSizeLimit(0x10000);
    RndBuildRequest small = Request({{0xCAFE0010, {tmp / "imei.bin"}}});
    ASSERT_TRUE(RNDBuilder(small, tmp / "rd.bin"));
    EXPECT_EQ(fs::file_size(tmp / "rd.bin"), 0x10000u);
    SetRndSizeLimit(0x40000);
    EXPECT_EQ(GetRndSizeLimit(), 0x20000u);
}

// Missing inputs and entries that cannot be stored end the build with
// false, also when the failing file sits deep in a folder.
TEST_F(RndBuilderTest, FailuresStopTheBuild)
{
    it::WriteText(tmp / "ok.bin", "ok");
    fs::create_directories(tmp / "nvm/deep");
    it::WriteText(tmp / "nvm/deep/" + std::string(120, 'n'), "long name");

    struct Case {
        const char* what;
        RndBuildRequest request;
        const char* text;
    };
    std::vector<Case> cases = {
        {"missing file", Request({{0xCAFE0025, {tmp / "ok.bin", tmp / "missing.bin"}}}),
         "don't exist."},
        {"name too long in a folder", Request({{0xCAFE0020, {tmp / "nvm"}}}), "failed for:"},
        {"empty name", Request({}), "Input RNDFilename is empty"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string target = std::string(c.what) == "empty name" ? "" : tmp / "rd.bin";
        const std::string log = CapturedStdout([&] { EXPECT_FALSE(RNDBuilder(c.request, target)); });
        EXPECT_NE(log.find(c.text), std::string::npos) << log;
        EXPECT_FALSE(fs::exists(tmp / "rd.bin"));
    }
}

// An entry whose source is the RD file itself, or a folder that holds it,
// is refused before anything is written: the old RD file stays.
TEST_F(RndBuilderTest, TheRdFileIsNeverOneOfItsOwnSources)
{
    fs::create_directories(tmp / "nvm");
    const std::string rd = tmp / "nvm/rd.bin";
    it::WriteText(rd, "old rd file");
    for (const std::string& source : {rd, tmp / "nvm", tmp / "nvm/../nvm/rd.bin"}) {
        SCOPED_TRACE(source);
        RndBuildRequest request = Request({{0xCAFE0020, {source}}});
        bool built = true;
        const std::string log = CapturedStdout([&] { built = RNDBuilder(request, rd); });
        EXPECT_FALSE(built);
        EXPECT_NE(log.find("Refusing to write " + rd + ": it "), std::string::npos) << log;
        EXPECT_EQ(it::ReadText(rd), "old rd file");
        EXPECT_EQ(Tree(tmp / "nvm"), std::set<std::string>{"rd.bin"});
    }
}

// Two entries of one name would take the place of each other when the file
// is taken apart: a second one is refused with one line, whether two files
// of one entry, of two entries or a third IMEI bring it; nothing is written.
TEST_F(RndBuilderTest, ASecondEntryOfOneNameIsRefused)
{
    for (const char* folder : {"d1", "d2"}) {
        fs::create_directories(tmp / folder);
        it::WriteText(tmp / folder + std::string("/a.nvm"), folder);
    }
    it::WriteText(tmp / "imei.bin", "123456789012345");
    it::WriteText(tmp / "rd.bin", "older RD file");
    struct Case {
        const char* what;
        RndBuildRequest request;
        const char* name;
    };
    std::vector<Case> cases = {
        {"two files of one entry", Request({{0xCAFE0020, {tmp / "d1/a.nvm", tmp / "d2/a.nvm"}}}), "a.nvm"},
        {"two custom entries", Request({{1, {tmp / "d1/a.nvm"}}, {2, {tmp / "d2/a.nvm"}}}), "a.nvm"},
        {"three IMEI files", Request({{0xCAFE0010, {tmp / "imei.bin", tmp / "imei.bin", tmp / "imei.bin"}}}),
         "IMEI2.bin"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string log = CapturedStdout([&] { EXPECT_FALSE(RNDBuilder(c.request, tmp / "rd.bin")); });
        EXPECT_NE(log.find(std::string("failed for:a second entry would be named ") + c.name + "\n"),
                  std::string::npos)
            << log;
        EXPECT_EQ(it::ReadText(tmp / "rd.bin"), "older RD file");
    }
}

// Only regular files are packed: a FIFO named as a source, or found in a
// folder, is refused at once instead of holding the builder for ever, and a
// link in a folder is refused instead of packing what it points at (here a
// private file outside the folder).
TEST_F(RndBuilderTest, FifosAndLinksAreNeverPacked)
{
    fs::create_directories(tmp / "web/sub");
    it::WriteText(tmp / "web/index.html", "<html/>");
    ASSERT_EQ(::mkfifo((tmp / "pipe").c_str(), 0600), 0);
    it::WriteText(tmp / "secret.txt", "private");
    ASSERT_EQ(::chmod((tmp / "secret.txt").c_str(), 0600), 0);
    fs::create_directories(tmp / "linked/sub");
    it::WriteText(tmp / "linked/index.html", "<html/>");
    fs::create_symlink(tmp / "secret.txt", tmp / "linked/sub/link.html");
    fs::create_directories(tmp / "piped");
    ASSERT_EQ(::mkfifo((tmp / "piped/page.html").c_str(), 0600), 0);

    const struct {
        const char* what;
        uint32_t id;
        std::string source;
        std::string text;
    } cases[] = {
        {"FIFO named as the source", 0xCAFE0020, tmp / "pipe", "open file " + tmp / "pipe" + " is not exist"},
        {"FIFO in a folder", 0xCAFE1000, tmp / "piped", "open file " + tmp / "piped/page.html" + " is not exist"},
        {"link in a folder", 0xCAFE1000, tmp / "linked", "File " + tmp / "linked/sub/link.html" + " failed for:it is a link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = tmp / "rd.bin";
        const it::ChildResult child = it::RunInChild(
            [&] {
                RndBuildRequest request = Request({{c.id, {c.source}}});
                bool built = true;
                const std::string log = CapturedStdout([&] { built = RNDBuilder(request, out); });
                return !built && log.find(c.text) != std::string::npos && !fs::exists(out);
            },
            20);
        EXPECT_FALSE(child.timedOut);
        EXPECT_TRUE(child.passed);
    }
}

// A folder's files are packed by name in byte order, whatever order the
// file system lists them in: one folder always gives one RD file.
TEST_F(RndBuilderTest, FolderEntriesGoInNameOrder)
{
    const std::vector<std::string> names{"b.bin", "B.bin", "a.bin", "sub/z.bin", "sub/c.bin", "_x.bin"};
    std::vector<std::string> made;
    for (const char* folder : {"one", "two"}) {
        fs::create_directories(tmp / folder + std::string("/sub"));
        // The second folder gets its files in the reverse order.
        std::vector<std::string> order = names;
        if (std::string(folder) == "two")
            std::reverse(order.begin(), order.end());
        for (const std::string& name : order)
            it::WriteText(tmp / folder + ("/" + name), name);
        RndBuildRequest request = Request({{0xCAFE0020, {tmp / folder}}});
        const std::string rd = tmp / folder + std::string(".rd");
        ASSERT_TRUE(RNDBuilder(request, rd));
        made.push_back(rd);
    }
    EXPECT_EQ(it::ReadFile(made[0]), it::ReadFile(made[1]));
    std::vector<std::string> stored;
    for (const Entry& e : rdimage::Read(it::ReadFile(made[0])))
        stored.push_back(e.name);
    EXPECT_EQ(stored, (std::vector<std::string>{"B.bin", "_x.bin", "a.bin", "b.bin", "sub\\c.bin", "sub\\z.bin"}));
}

}  // namespace rnd_builder_test
