// The engine object: work folders, Reset, and runs that share a program
// folder.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "imagetools/imgprep/imgprep_fixture.h"

namespace fs = std::filesystem;
using imgtest::EngineTest;

namespace image_preparer_test {

// Checks how an engine claims a program folder, lays out and removes its work folders, and keeps
// its output in the container it was constructed with. The fixture's engine is already alive when
// a test body starts, so the tests inspect its folders and fields, then reset it, destroy it or
// start another beside it and inspect again. Ownership of the program folder is the state they
// share: the first live engine works directly in it, a later one gets a subfolder, and destroying
// the first frees it.
mode_t ModeOf(const std::string& path)
{
    // Zeroed so that a path that cannot be read gives mode 0, which fails the 0700 comparisons,
    // rather than leftover stack bytes.
    struct stat st {};
    stat(path.c_str(), &st);
    // The mask drops the file type bits: a directory's 040700 becomes 0700.
    return st.st_mode & 07777;
}

TEST_F(EngineTest, ConstructionMakesTempAndAbsBlfTempAndDestructionRemovesThem)
{
    const std::string temp = program / "temp";
    EXPECT_EQ(engine->m_WorkFolder, program.path());
    EXPECT_EQ(engine->m_TempFolder, temp);
    ASSERT_TRUE(fs::exists(temp + "/BinFile.bin"));
    EXPECT_EQ(fs::file_size(temp + "/BinFile.bin"), 0u);
    // Owner-only: BLF copies with keys may land in them.
    EXPECT_EQ(ModeOf(program / "AbsBlfTemp"), 0700u);
    EXPECT_EQ(ModeOf(temp), 0700u);
    EXPECT_FALSE(fs::exists(program / "TempSplit"));

    // Construction does not make TempSplit, as just checked, so it is made by hand to prove that
    // the destructor removes it as well.
    fs::create_directories(program / "TempSplit");
    // This destroys the engine through its smart pointer; it is not the engine's own Reset method,
    // which leaves the object alive.
    engine.reset();
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_FALSE(fs::exists(program / "AbsBlfTemp"));
    EXPECT_FALSE(fs::exists(program / "TempSplit"));
}

TEST_F(EngineTest, ResetClearsTheRunAndKeepsTheOptionsAndBootPaths)
{
    // Processing a board first moves the fields off their reset values (platform type 13, later
    // 255), so the checks below prove a real change.
    ProcessBoard(imgtest::BoardText());
    EXPECT_EQ(engine->m_PlatformType, 13);
    EXPECT_TRUE(engine->m_ResetBbt);
    engine->SetUseAbsBlf(true);
    engine->SetTimIncludedCheckMode(1);
    engine->m_BlfSettings.ObmImagePath = "obm";
    engine->m_BlfSettings.EnginePath1 = "qsm";
    engine->m_BlfSettings.EnginePath2 = "tz";
    engine->m_BlfSettings.DkbTimHeaderPath = "dkbtim";
    engine->m_BlfSettings.DkbBinPath = "dkb";
    engine->m_DkbImages.push_back(std::make_unique<CImageDescription>());

    engine->Reset();
    // A later BLF must never inherit a request to reset the bad-block table.
    EXPECT_FALSE(engine->m_ResetBbt);
    EXPECT_EQ(engine->m_PlatformType, 255);
    EXPECT_FALSE(engine->m_Trusted);
    EXPECT_TRUE(engine->m_DkbImages.empty());
    EXPECT_TRUE(engine->m_EraseOnlyAreas.empty());
    EXPECT_EQ(engine->m_TimDescriptor.GetImageCount(), 0);
    EXPECT_TRUE(engine->m_UseAbsBlf);
    EXPECT_EQ(engine->m_TimIncludedCheckMode, 1);
    EXPECT_EQ(engine->m_BlfSettings.ObmImagePath, "obm");
    EXPECT_EQ(engine->m_BlfSettings.DkbTimHeaderPath, "dkbtim");
    EXPECT_EQ(engine->m_BlfSettings.DkbBinPath, "dkb");
    // The engine paths sit in the same settings struct as the paths kept above, so Reset can
    // neither wipe nor keep that struct as a whole.
    EXPECT_EQ(engine->m_BlfSettings.EnginePath1, "");
    EXPECT_EQ(engine->m_BlfSettings.EnginePath2, "");
}

TEST_F(EngineTest, ASecondRunInTheSameProgramFolderNeverTouchesTheFirstRunsFolders)
{
    const std::string container1 = program / "temp/BinFile.bin";
    // The 16 bytes are the text without its terminator; they give the first container content that
    // a second run could damage.
    ASSERT_TRUE(container.Write("running download", 1, 16, program / "temp/x_h.bin"));
    container.Close();
    const auto before = it::ReadFile(container1);

    // Declared before the engine that holds its address, so it is destroyed after that engine.
    CBinFileWriter container2;
    auto second = std::make_unique<CImagePreparer>(&container2);
    EXPECT_NE(second->m_WorkFolder, program.path());
    EXPECT_EQ(fs::path(second->m_WorkFolder).parent_path(), program.path());
    EXPECT_TRUE(fs::exists(second->m_TempFolder + "/BinFile.bin"));
    EXPECT_EQ(it::ReadFile(container1), before);

    // Copied because the engine's own string is gone after the reset below.
    const std::string secondFolder = second->m_WorkFolder;
    second.reset();
    EXPECT_FALSE(fs::exists(secondFolder));
    EXPECT_EQ(it::ReadFile(container1), before);

    // Once the first run ends, the program folder is free again.
    engine.reset();
    CBinFileWriter container3;
    CImagePreparer third(&container3);
    EXPECT_EQ(third.m_WorkFolder, program.path());
}

TEST_F(EngineTest, TwoProcessesPrepareBoardsInOneProgramFolder)
{
    it::TempDir otherBoards;
    // The child's board gets its own folder, so the program folder is what the two runs contend
    // for.
    const std::string blf2 = imgtest::WriteBoard(otherBoards.path(), imgtest::BoardText());
    ProcessBoard(imgtest::BoardText());
    int toChild[2];
    int toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child prepares its board while the parent's run is alive.
        char go = 0;
        // Blocks until the parent has written its DKB TIM. Failures travel as exit codes from 10
        // to 15, because a gtest failure recorded in the child would not reach the parent.
        int code = read(toChild[0], &go, 1) == 1 ? 0 : 10;
        testing::internal::CaptureStdout();
        try {
            CBinFileWriter own;
            CImagePreparer second(&own);
            second.SetDownloadMode(true);
            // The parent's engine holds the program folder across the fork, so getting that same
            // folder here means the claim was not seen between processes.
            if (second.m_WorkFolder == program.path() || !second.ProcessBLF(blf2, true, true))
                code = 11;
            else if (!second.GenerateDKBTim() || !second.GenerateTim())
                code = 12;
            else if (!own.Exists(second.m_TempFolder + "/DKB_timheader.bin") ||
                     own.Exists(program / "temp/DKB_timheader.bin"))
                code = 13;
        } catch (const CZMRBHDexception&) {
            code = 14;
        }
        testing::internal::GetCapturedStdout();
        // Sent after the try block has ended, so the child's engine and container are already
        // destroyed when the parent reads it.
        const char done = 1;
        code = write(toParent[1], &done, 1) == 1 ? code : 15;
        // Leaves without running the fixture's destructors; a normal return would let the child's
        // copy of the parent's engine remove the shared folders.
        _exit(code);
    }
    std::string thrown;
    imgtest::Capture([&] { engine->GenerateDKBTim(); }, &thrown);
    ASSERT_EQ(thrown, "");
    // Snapshot taken before the child is released, to be compared once both runs are done.
    const auto dkb = Entry(program / "temp/DKB_timheader.bin");
    ASSERT_FALSE(dkb.empty());
    const char go = 1;
    // From here the child's whole run overlaps the parent's GenerateTim.
    ASSERT_EQ(write(toChild[1], &go, 1), 1);
    imgtest::Capture([&] { engine->GenerateTim(); }, &thrown);
    EXPECT_EQ(thrown, "");
    char done = 0;
    EXPECT_EQ(read(toParent[0], &done, 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]})
        close(fd);

    // The parent's container still holds its DKB TIM, byte for byte.
    EXPECT_EQ(Entry(program / "temp/DKB_timheader.bin"), dkb);
    // Searching backwards from position 0 makes rfind a prefix test, so npos means the name does
    // not start with "run-".
    for (const auto& entry : fs::directory_iterator(program.path()))
        EXPECT_EQ(entry.path().filename().string().rfind("run-", 0), std::string::npos) << entry.path();
}

TEST_F(EngineTest, EveryFileOfARunGoesIntoTheEnginesOwnContainer)
{
    // NAND pairings, the second of one DDR skipped: the FBF files, their
    // NTIM and the check for an earlier pairing's files all use the
    // engine's container, and the process-wide one stays without them.
    blf = imgtest::WriteBoard(boards.path(),
                              imgtest::NandMcpBoard({"0x0104"}, {"2", "0x0104", "0xDA", "0x0104", "0xDC"}, {"218", "0xDC"}));
    it::WriteFile(boards / "boot/obm_0.bin", it::RandomBytes(3100, 1));
    it::WriteFile(boards / "boot/obm_1.bin", it::RandomBytes(10, 2));
    engine->Reset();
    engine->SetDownloadMode(true);
    std::string thrown;
    const std::string out = imgtest::Capture([&] { engine->PreTempForDownload(blf); }, &thrown);
    ASSERT_EQ(thrown, "") << out;
    const std::string t = engine->m_TempFolder + "/";
    for (const std::string name : {"0x01040xFFFF_FBF_h.bin", "0x01040xFFFF_FBF_timheader.bin"}) {
        // The same path is looked up in both containers, so the hit in the engine's own shows that
        // the empty result from the shared one is not due to a wrong name.
        EXPECT_FALSE(Entry(t + name).empty()) << name;
        EXPECT_TRUE(imgtest::SharedContainerEntry(t + name).empty()) << name;
    }
}

}  // namespace image_preparer_test
