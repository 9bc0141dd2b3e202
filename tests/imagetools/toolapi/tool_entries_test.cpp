#include "imagetools/toolapi/tool_entries.h"

#include <gtest/gtest.h>

#include <string>

#include "imagetools/base/file_utils.h"
#include "imagetools/imgprep/image_preparer.h"
#include "imagetools/toolapi/download_package.h"
#include "imagetools/imgprep/imgprep_fixture.h"
#include "support/test_support.h"
#include "toolapi_fixture.h"

using toolapi_test::CapturedStdout;

namespace {

TEST(ToolEntries, NewAndFreeInstanceParam)
{
    InstanceParam* param = NewInstanceParam();
    ASSERT_NE(param, nullptr);
    EXPECT_EQ(param->PlatformType, 4);
    EXPECT_EQ(param->FlashType, 5);
    EXPECT_EQ(param->BadBlockRateLimit, 1000000);
    EXPECT_TRUE(param->FbfSets.empty());
    param->Release();
    param->Release();  // a second release frees nothing
    EXPECT_TRUE(FreeInstanceParam(param));
    EXPECT_TRUE(FreeInstanceParam(nullptr));
}

TEST(ToolEntries, SetImagePrepOptionStoresModeAndFlag)
{
    it::TempDir program;
    it::ScopedProgramFolder scoped(program.path());
    EXPECT_TRUE(SetImagePrepOption(0));
    EXPECT_EQ(GetImagePreparer().m_TimIncludedCheckMode, 0);
    EXPECT_TRUE(SetImagePrepOption(5));
    EXPECT_EQ(GetImagePreparer().m_TimIncludedCheckMode, 5);
}

TEST(ToolEntries, OverlongPathIsRefusedWithOneLine)
{
    it::TempDir program;
    it::ScopedProgramFolder scoped(program.path());
    InstanceParam* param = NewInstanceParam();
    const std::string longPath(1024, 'a');
    bool ok = true;
    const std::string out = CapturedStdout([&] { ok = PrepareOrvlinkDownload(param, longPath.c_str()); });
    EXPECT_FALSE(ok);
    EXPECT_NE(out.find("longer than 1023"), std::string::npos) << out;
    FreeInstanceParam(param);
}

TEST(ToolEntries, LibraryFailureEndsInGuardMessage)
{
    it::TempDir program;
    it::ScopedProgramFolder scoped(program.path());
    InstanceParam* param = NewInstanceParam();
    bool ok = true;
    const std::string out = CapturedStdout([&] { ok = PrepareOrvlinkDownload(param, "missing.blf"); });
    EXPECT_FALSE(ok);
    EXPECT_NE(out.find("\nZMRBHD exception:\n"), std::string::npos) << out;
    FreeInstanceParam(param);
}

TEST(ToolEntries, FromPathsRefusesEmptyPathsSilently)
{
    it::TempDir program;
    it::ScopedProgramFolder scoped(program.path());
    InstanceParam* param = NewInstanceParam();
    const char* cases[][3] = {{"a.blf", "", "f.bin"}, {"a.blf", "fl.bin", ""}, {"", "fl.bin", "f.bin"}};
    for (const auto& c : cases) {
        bool ok = true;
        const std::string out = CapturedStdout([&] { ok = PrepareOrvlinkDownloadFromPaths(param, c[0], c[1], c[2]); });
        EXPECT_FALSE(ok);
        EXPECT_EQ(out, "");
    }
    EXPECT_FALSE(PrepareOrvlinkDownloadFromPaths(param, "a.blf", nullptr, "f.bin"));
    EXPECT_TRUE(IsDirectory(GetImagePreparer().m_TempFolder));
    FreeInstanceParam(param);
}

}  // namespace
