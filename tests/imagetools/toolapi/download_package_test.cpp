#include "imagetools/toolapi/download_package.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "imagetools/base/file_utils.h"
#include "imagetools/imgprep/image_preparer.h"
#include "imagetools/imgprep/imgprep_fixture.h"
#include "imagetools/toolapi/tool_entries.h"
#include "support/test_support.h"
#include "toolapi_fixture.h"

using toolapi_test::CapturedStdout;

namespace {

std::string FileName(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

class DownloadPackage : public testing::Test {
protected:
    it::TempDir program;
    it::TempDir boards;
    it::ScopedProgramFolder scoped{program.path()};
};

// The package of the fixture board: unzip accepts it and lists the prepared
// temp folder's files and cfg.ini; configparser reads the exact keys; the
// package loads back into the parameters the preparation made.
TEST_F(DownloadPackage, MadeFromBlfTestsAndLoadsBack)
{
    const std::string blf = imgtest::WriteBoard(boards.path(), imgtest::BoardText());
    InstanceParam* prepared = NewInstanceParam();
    ASSERT_TRUE(PrepareOrvlinkDownload(prepared, blf.c_str()));
    std::set<std::string> tempFiles;
    for (const auto& name : toolapi_test::Tree(GetImagePreparer().m_TempFolder))
        tempFiles.insert(name);

    const std::string zip = boards / "pkg.zip";
    ASSERT_TRUE(BuildDownloadPackage(blf.c_str(), zip.c_str()));
    EXPECT_FALSE(IsDirectory(GetImagePreparer().m_WorkFolder + "/DownloadPackage"));

    const it::RunResult test = it::Run({"unzip", "-t", zip});
    EXPECT_EQ(test.exitCode, 0) << test.out << test.err;
    const it::RunResult list = it::Run({"zipinfo", "-1", zip});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    std::set<std::string> listed;
    std::istringstream lines(list.out);
    for (std::string line; std::getline(lines, line);)
        listed.insert(line);
    std::set<std::string> expected = tempFiles;
    expected.insert("cfg.ini");
    EXPECT_EQ(listed, expected);

    // Independent reader of the configuration text.
    it::Run({"unzip", "-o", "-j", "-d", boards / "x", zip});
    const std::string script =
        "import configparser,sys\n"
        "c=configparser.ConfigParser()\n"
        "c.optionxform=str\n"
        "c.read(sys.argv[1])\n"
        "s=c['DownloadPackageCfg']\n"
        "print(' '.join(s.keys()))\n"
        "print(s['CfgVersion'],s['FbfSetNum'],s['PlatFormType'],s['FlashFamilyType'],s['FlashPageSize'],"
        "s['Command'],s['ProductionMode'])\n";
    const it::RunResult py = it::Run({"python3", "-c", script, boards / "x/cfg.ini"});
    ASSERT_EQ(py.exitCode, 0) << py.err;
    const std::string expectedValues = "V1.3 " + std::to_string(prepared->FbfSets.size()) + " " +
                                       std::to_string(prepared->PlatformType) + " " +
                                       std::to_string(prepared->FlashType) + " " +
                                       std::to_string(prepared->FlashPageSize) + " " +
                                       std::to_string(prepared->Command) + " " +
                                       std::to_string(prepared->ProductionMode) + "\n";
    EXPECT_NE(py.out.find(expectedValues), std::string::npos) << py.out;
    EXPECT_EQ(py.out.rfind("CfgVersion FbfSetNum DDRVendorTypeNum FlashTypeNum 0_DDRVendorName 0_DDRVendorID "
                           "0_FlashInfo 0_DDRVendorID_EMMC_ImageNum 0_DDRVendorID_EMMC_Image_0",
                           0),
              0u)
        << py.out;

    InstanceParam* loaded = NewInstanceParam();
    ASSERT_TRUE(PrepareDownloadPackageParam(zip.c_str(), loaded));
    EXPECT_EQ(loaded->PlatformType, prepared->PlatformType);
    EXPECT_EQ(loaded->FlashType, prepared->FlashType);
    EXPECT_EQ(loaded->FlashPageSize, prepared->FlashPageSize);
    EXPECT_EQ(loaded->Command, prepared->Command);
    EXPECT_EQ(loaded->ProductionMode, prepared->ProductionMode);
    ASSERT_EQ(loaded->FbfSets.size(), prepared->FbfSets.size());
    auto want = prepared->FbfSets.begin();
    for (const auto& set : loaded->FbfSets) {
        EXPECT_EQ(set->DdrPid, (*want)->DdrPid);
        EXPECT_EQ(set->EmmcSize, (*want)->EmmcSize);
        ASSERT_EQ(set->Files.size(), (*want)->Files.size());
        auto file = (*want)->Files.begin();
        for (const std::string& path : set->Files) {
            EXPECT_EQ(FileName(path), FileName(*file));
            EXPECT_EQ(it::ReadFile(path).size() > 0, true);
            ++file;
        }
        ++want;
    }
    EXPECT_EQ(FileName(loaded->DkbImagePath), FileName(prepared->DkbImagePath));
    EXPECT_EQ(FileName(loaded->DkbTimPath), FileName(prepared->DkbTimPath));
    FreeInstanceParam(prepared);
    FreeInstanceParam(loaded);
}

TEST_F(DownloadPackage, ReaderRefusals)
{
    InstanceParam* param = NewInstanceParam();
    it::WriteText(boards / "notzip.bin", "x");
    it::WriteText(boards / "old.zip", "");
    struct Case {
        const char* path;
        const char* message;
    } cases[] = {
        {"/nonexistent/pkg.zip", "don't exist,please check."},
        {"notzip.bin", "File format error"},
        {"old.zip", "Extrace error from"},
    };
    for (const Case& c : cases) {
        const std::string path = c.path[0] == '/' ? std::string(c.path) : boards / c.path;
        bool ok = true;
        const std::string out = CapturedStdout([&] { ok = PrepareDownloadPackageParam(path.c_str(), param); });
        EXPECT_FALSE(ok) << c.path;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
    EXPECT_FALSE(PrepareDownloadPackageParam(nullptr, param));
    FreeInstanceParam(param);
}

TEST_F(DownloadPackage, MakerRefusesBlfOfOtherVersion)
{
    const std::string blf = imgtest::WriteBoard(
        boards.path(), imgtest::Replace(imgtest::BoardText(), "Blf_Version_Number = V2.2.0", "Blf_Version_Number = V2.1.0"));
    bool ok = true;
    const std::string out =
        CapturedStdout([&] { ok = BuildDownloadPackage(blf.c_str(), (boards / "p.zip").c_str()); });
    EXPECT_FALSE(ok);
    EXPECT_NE(out.find("Tool version is not matched with blf version.\n"), std::string::npos);
    EXPECT_FALSE(IsFileExist(boards / "p.zip"));
    EXPECT_FALSE(BuildDownloadPackage(nullptr, "p.zip"));
}

}  // namespace
