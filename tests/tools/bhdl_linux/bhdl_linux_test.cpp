// bhdl_linux as a real process. Each run gets a folder of its own with a
// copy of the program in it, since the program keeps its lock, temp folder
// and report files beside itself.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/test_support.h"
#include "tools/bhdl_linux/bhdl.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace it;

namespace {

const std::string kBanner = "\n\nBHDL Version: 4.9.1.3\nBHDL Date: 2021-9-7\n\n";
const std::string kDetectLog = "bhdl_linux_orvlink_device_detect.log";

// A program copied into its own folder, started there.
class Program {
public:
    explicit Program(const std::string& source, const std::string& events = {}) {
        m_path = m_dir / fs::path(source).filename().string();
        fs::copy_file(source, m_path);
        if (!events.empty() || source == BHDL_SCRIPTED_PATH) {
            WriteText(m_dir / "events.txt", events);
            m_prefix = {"--events", m_dir / "events.txt"};
        }
    }
    const TempDir& Dir() const { return m_dir; }
    std::string File(const std::string& name) const { return m_dir / name; }
    void SetPrefix(std::vector<std::string> prefix) { m_prefix = std::move(prefix); }
    // A copy of the example board (its preparation writes beside the BLF).
    std::string Board() const {
        if (!fs::exists(File("board")))
            fs::copy(std::string(IT_EXAMPLES) + "/board_trusted", File("board"), fs::copy_options::recursive);
        return File("board/board.blf");
    }

    pid_t Start(const std::vector<std::string>& args, const std::string& output) const {
        std::vector<std::string> all{m_path};
        all.insert(all.end(), m_prefix.begin(), m_prefix.end());
        all.insert(all.end(), args.begin(), args.end());
        pid_t pid = fork();
        if (pid == 0) {
            int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || ::chdir(m_dir.path().c_str()) != 0) _exit(127);
            ::dup2(fd, 1);
            std::vector<char*> argv;
            for (auto& a : all) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            _exit(127);
        }
        return pid;
    }
    static int Wait(pid_t pid) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    RunResult Run(const std::vector<std::string>& args) const {
        std::string output = m_dir / "stdout.txt";
        RunResult result;
        result.exitCode = Wait(Start(args, output));
        result.out = ReadText(output);
        return result;
    }

private:
    TempDir m_dir;
    std::string m_path;
    std::vector<std::string> m_prefix;
};

// The option table, with the scripted engine (nothing reaches it).
TEST(BhdlLinuxOptions, UsageAndOptionErrors) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string expected;
    } cases[] = {
        {{"-D"}, 1,
         kBanner + "Invalid parameters\nusage to do download: ./bhdl_linux -D BLF_filename  [-T Timeout(seconds)] "
                   "[-N], if set timeout , it will exit after timeout\n"},
        {{"-D", "a.blf", "-x"}, 1, "\n  Error: Command line option -x is invalid!\n"},
        {{"-d", "a.blf", "-S"}, 1, "\n  Error: Command line option -d is invalid!\n"},
        {{"-N", "-D"}, 1, "\n  Error: Command line option -D is invalid!\n"},
        {{"-D", "a.blf", "-U", "up.cfg"}, 1,
         "Error command format:user can't do upload and download at the same time\n"},
        {{"-T", "5", "-N"}, 255, kBanner + "EXIT Finish.....\n"},
        {{"-n", "-S"}, 255, "EXIT Finish.....\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Program program(BHDL_SCRIPTED_PATH);
        RunResult run = program.Run(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_THAT(run.out, HasSubstr(c.expected));
        EXPECT_EQ(run.out.rfind(kBanner, 0), 0u) << run.out;
        EXPECT_THAT(run.out, Not(HasSubstr("Complete to prepare")));
        EXPECT_FALSE(fs::exists(program.File(kDetectLog)));
        EXPECT_THAT(run.out, Not(HasSubstr("scripted TerminateBL")));
    }
    Program program(BHDL_SCRIPTED_PATH);
    EXPECT_THAT(program.Run({"-D", "a.blf", "-x"}).out, HasSubstr("invalid!\nCommand line error.\n"));
}

TEST(BhdlLinuxOptions, SecondsAreLeadingDecimalDigits) {
    EXPECT_EQ(bhdl::ReadSeconds("42"), 42);
    EXPECT_EQ(bhdl::ReadSeconds("7s"), 7);
    EXPECT_EQ(bhdl::ReadSeconds("x5"), 0);
    EXPECT_EQ(bhdl::ReadSeconds(""), 0);
    EXPECT_EQ(bhdl::ReadSeconds("99999999999999"), INT32_MAX);
}

// Exit status after each ending, with the example board prepared for real.
TEST(BhdlLinuxRun, ExitCodeTable) {
    struct Case {
        std::string events;
        std::vector<std::string> extra;
        int exitCode;
        std::vector<std::string> expected;
        bool terminated;
    } cases[] = {
        {"4 0 /dev/bus/usb/001/006 -\n8 100 /dev/bus/usb/001/006 -\n", {}, 0,
         {"|/dev/bus/usb/001/006:Add an device               |\n",
          "|/dev/bus/usb/001/006:Burn Successfully                |\n", "Terminating 2A.....\nTerminating 2.....\n"},
         true},
        // An abort before the wait begins still ends it at once.
        {"6 0 /dev/bus/usb/001/006 -\n", {"-T", "600"}, 1,
         {"\n|/dev/bus/usb/001/006:Abort in download          |", "Terminating 1A.....\nTerminating 1.....\n"}, true},
        // A later abort overwrites the exit code of a finish.
        {"8 0 d -\n6 0 d -\n", {}, 1, {"Burn Successfully"}, true},
        {"", {"-T", "0"}, 1,
         {"Terminating 1A.....\nbhdl_linux timeout exit\ncurrent timeout time is 0 seconds, please increase timeout "
          "time to retry.\nTerminating 1.....\n"},
         true},
        {"fail\n", {}, 1, {"InitializeBL failed , please check failed root cause....\n"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.events);
        Program program(BHDL_SCRIPTED_PATH, c.events);
        std::vector<std::string> args{"-D", program.Board()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        RunResult run = program.Run(args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out;
        EXPECT_THAT(run.out, HasSubstr("Complete to prepare temp folder file for orvlink download\n"));
        for (const std::string& text : c.expected) EXPECT_THAT(run.out, HasSubstr(text));
        if (c.terminated) {
            EXPECT_THAT(run.out, HasSubstr("InitializeBL Post...\nInitializeBL Success\n"));
            EXPECT_THAT(run.out, HasSubstr("scripted TerminateBL\nEXIT.....\nEXIT Finish.....\n"));
        } else {
            EXPECT_THAT(run.out, Not(HasSubstr("scripted TerminateBL")));
        }
        EXPECT_FALSE(fs::exists(program.File(kDetectLog)));
    }
}

TEST(BhdlLinuxRun, PreparationFailures) {
    Program program(BHDL_SCRIPTED_PATH, "8 0 d -\n");
    RunResult run = program.Run({"-D", program.File("missing.blf")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.out, HasSubstr("Failed to prepare temp folder file for orvlink download\n"));
    EXPECT_THAT(run.out, Not(HasSubstr("InitializeBL")));

    run = program.Run({"-U", program.File("missing.cfg")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.out, HasSubstr("\nDoing Upload...............\n"));
    EXPECT_THAT(run.out, ::testing::EndsWith("Failed to do PrepareUpload..........\n"));

    // A folder that does not exist is never dropped from a relative path:
    // productB/board.blf is not the board.blf beside the program.
    fs::copy(std::string(IT_EXAMPLES) + "/board_trusted", program.Dir().path(),
             fs::copy_options::recursive | fs::copy_options::skip_existing);
    run = program.Run({"-D", "productB/board.blf"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.out, HasSubstr("Failed to prepare temp folder file for orvlink download\n"));
    EXPECT_THAT(run.out, Not(HasSubstr("InitializeBL")));
    run = program.Run({"-U", "productB/upload.cfg"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.out, ::testing::EndsWith("Failed to do PrepareUpload..........\n"));
    // The same names without the folder are the files beside the program.
    EXPECT_EQ(program.Run({"-D", "board.blf"}).exitCode, 0);
}

// Console lines and report files of one event stream.
TEST(BhdlLinuxRun, ProgressLinesAndReportFiles) {
    Program program(BHDL_SCRIPTED_PATH,
                    "4 0 dev1 -\n"
                    "5 10 dev1 -\n5 10 dev1 -\n5 30 dev1 -\n5 20 dev1 BadBlkNum bb=3,1024\n"
                    "11 50 dev1 -\n11 101 dev1 -\n11 60 dev1 CRCS crcs=2,0xcbf43926,0x0000ab01\n"
                    "10 0 dev1 Burnning\n15 0 dev1 Unkown\n12 7 dev1 -\n14 9 dev1 -\n"
                    "4 0 dev1 -\n5 5 dev1 -\n11 55 dev1 -\n"
                    "8 0 dev1 -\n");
    RunResult run = program.Run({"-D", program.Board(), "-T", "60"});
    EXPECT_EQ(run.exitCode, 0);
    std::string progress = run.out.substr(run.out.find("|dev1:Add"));
    progress = progress.substr(0, progress.find("InitializeBL Post"));
    EXPECT_EQ(progress,
              "|dev1:Add an device               |\n"
              "|dev1:Download percentage is:10  |\r"
              "|dev1:Download percentage is:30  |\r"
              "|dev1:Burning Flash percentage is:50  |\r"
              "|dev1:Burning Flash percentage is:60  |\r"
              "|Burnning:  dev1   |\n"
              "|dev1:Uploading percentage is:7      |\r"
              "|dev1:Erasing all flash percentage is:9      |\r"
              "|dev1:Add an device               |\n"
              "|dev1:Download percentage is:5  |\r"
              "|dev1:Burn Successfully                |\n");
    EXPECT_EQ(ReadText(program.File("crcs.txt")), "0xcbf43926-0x0000ab01");
    EXPECT_EQ(ReadText(program.File("bbcs.txt")), "0.002930");
}

TEST(BhdlLinuxRun, ReportFileEdges) {
    // A count past the report's 32 pairs writes the 32; no blocks: 0.
    std::string crcs = "crcs=40";
    std::string expected;
    for (int i = 0; i < 32; ++i) {
        crcs += "," + std::to_string(i + 1);
        char word[16];
        std::snprintf(word, sizeof word, "%s0x%08x", i == 0 ? "" : "-", i + 1);
        expected += word;
    }
    Program program(BHDL_SCRIPTED_PATH,
                    "11 0 d CRCS " + crcs + "\n5 0 d BadBlkNum bb=5,0\n11 0 d CRCS crcs=0\n8 0 d -\n");
    // A report file that cannot be written does not stop the progress.
    fs::create_directory(program.File("bbcs.txt"));
    ASSERT_EQ(program.Run({"-D", program.Board()}).exitCode, 0);
    EXPECT_EQ(ReadText(program.File("crcs.txt")), "");

    Program second(BHDL_SCRIPTED_PATH, "11 0 d CRCS " + crcs + "\n5 0 d BadBlkNum bb=5,0\n8 0 d -\n");
    ASSERT_EQ(second.Run({"-D", second.Board()}).exitCode, 0);
    EXPECT_EQ(ReadText(second.File("crcs.txt")), expected);
    EXPECT_EQ(ReadText(second.File("bbcs.txt")), "0.000000");
}

// Report files and the detect log are never written through links planted
// under their names, and a run starts without the previous run's reports.
TEST(BhdlLinuxRun, ReportFilesAreNotFollowedAndStartAfresh) {
    Program program(BHDL_SCRIPTED_PATH, "5 0 d BadBlkNum bb=3,1024\n11 0 d CRCS crcs=1,0x12345678\n8 0 d -\n");
    WriteText(program.File("victim.txt"), "keep");
    for (const std::string& name : {std::string("crcs.txt"), std::string("bbcs.txt"), kDetectLog})
        fs::create_symlink(program.File("victim.txt"), program.File(name));
    RunResult run = program.Run({"-D", program.Board(), "-T", "60"});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(ReadText(program.File("victim.txt")), "keep");
    EXPECT_EQ(ReadText(program.File("crcs.txt")), "0x12345678");
    EXPECT_EQ(ReadText(program.File("bbcs.txt")), "0.002930");
    EXPECT_FALSE(fs::is_symlink(program.File("crcs.txt")));

    Program quiet(BHDL_SCRIPTED_PATH, "8 0 d -\n");
    WriteText(quiet.File("crcs.txt"), "0xdeadbeef");
    WriteText(quiet.File("bbcs.txt"), "0.500000");
    EXPECT_EQ(quiet.Run({"-D", quiet.Board()}).exitCode, 0);
    EXPECT_FALSE(fs::exists(quiet.File("crcs.txt")));
    EXPECT_FALSE(fs::exists(quiet.File("bbcs.txt")));
}

// The lock: a second copy in the same folder is refused while the first
// runs undisturbed; a copy in another folder has its own lock.
TEST(BhdlLinuxLock, SecondInstanceIsRefused) {
    Program first(BHDL_SCRIPTED_PATH);
    pid_t running = first.Start({"-D", first.Board(), "-T", "6"}, first.File("first.txt"));
    // Wait until the first copy holds its lock (it reaches the wait).
    auto waiting = [&] {
        std::error_code error;
        return fs::exists(first.File("first.txt"), error) &&
               ReadText(first.File("first.txt")).find("Terminating 1A") != std::string::npos;
    };
    for (int i = 0; i < 1500 && !waiting(); ++i) ::usleep(20000);
    ASSERT_TRUE(waiting());

    RunResult second = first.Run({"-T", "5", "-N"});
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_EQ(second.out, "\n\nthere is already an bhdl_inux is running, you can't run it again.\n\n");

    Program other(BHDL_SCRIPTED_PATH);
    EXPECT_EQ(other.Run({"-T", "5", "-N"}).exitCode, 255);

    EXPECT_EQ(Program::Wait(running), 1);
    std::string out = ReadText(first.File("first.txt"));
    EXPECT_THAT(out, HasSubstr("bhdl_linux timeout exit\ncurrent timeout time is 6 seconds"));
    EXPECT_THAT(out, HasSubstr("EXIT Finish....."));
    // Released with the process: the folder can be used again.
    EXPECT_EQ(first.Run({"-T", "5", "-N"}).exitCode, 255);
}

TEST(BhdlLinuxLock, LockFileIsNotFollowedThroughALink) {
    TempDir dir;
    fs::create_symlink(dir / "target", dir / "bhdlinux.pid");
    int fd = -1;
    std::string error;
    EXPECT_EQ(bhdl::TakeInstanceLock(dir / "bhdlinux.pid", fd, error), bhdl::LockResult::Failed);
    EXPECT_THAT(error, HasSubstr("can't open"));
    EXPECT_FALSE(fs::exists(dir / "target"));
}

}  // namespace

#ifdef BHDL_DEMO_PATH
#include <zlib.h>

#include "imagetools/base/program_folder.h"
#include "sim/sim_device.h"
#include "download/linux/binfile_reader.h"
#include "imagetools/toolapi/tool_entries.h"

namespace {

// zlib's CRC-32 of the image a container entry sends: a TIM is sent whole,
// any other image without the 4-byte id in front of it.
uint32_t ZlibCrc(CDownloadBinFileReader& reader, const std::string& name, bool tim) {
    std::vector<uint8_t> bytes(reader.GetEntrySize(name));
    EXPECT_GT(bytes.size(), 4u) << name;
    EXPECT_EQ(reader.Read(bytes.data(), 1, bytes.size(), name), bytes.size()) << name;
    const size_t skip = tim ? 0 : 4;
    return static_cast<uint32_t>(crc32(0L, bytes.data() + skip, static_cast<uInt>(bytes.size() - skip)));
}

// The example board downloaded to its four simulated devices, one run of
// the demo program each (the program serves one device per run).
TEST(BhdlLinuxDemo, ExampleBoardToFourDevices) {
    // The images the devices receive, prepared here from a copy of the board.
    TempDir prepared;
    fs::copy(std::string(IT_EXAMPLES) + "/board_trusted", prepared / "board", fs::copy_options::recursive);
    std::string expected;
    {
        ScopedProgramFolder folder(prepared.path());
        InstanceParam* param = NewInstanceParam();
        ASSERT_TRUE(PrepareOrvlinkDownload(param, (prepared / "board/board.blf").c_str()));
        CDownloadBinFileReader reader;
        std::vector<std::string> names;
        ASSERT_TRUE(reader.LoadIndexFrom(prepared / "temp/BinFile.bin", names));
        ASSERT_TRUE(reader.Open("rb"));
        ASSERT_EQ(param->FbfSets.size(), 1u);
        for (const std::string& name : param->FbfSets.front()->Files) {  // the NTIM first
            char word[16];
            std::snprintf(word, sizeof word, "%s0x%08x", expected.empty() ? "" : "-",
                          ZlibCrc(reader, name, expected.empty()));
            expected += word;
        }
        FreeInstanceParam(param);
    }
    for (int device = 1; device <= 4; ++device) {
        SCOPED_TRACE(device);
        Program program(BHDL_DEMO_PATH);
        program.Board();
        program.SetPrefix({"--sim-scenario", program.File("board/sim/device" + std::to_string(device) + ".json")});
        RunResult run = program.Run({"-D", program.File("board/board.blf"), "-T", "120"});
        ASSERT_EQ(run.exitCode, 0) << run.out;
        std::string node = "/dev/bus/usb/001/00" + std::to_string(4 + device);
        EXPECT_THAT(run.out, HasSubstr("|" + node + ":Add an device               |\n"));
        EXPECT_THAT(run.out, HasSubstr("|" + node + ":Download percentage is:100  |\r"));
        EXPECT_THAT(run.out, HasSubstr("|" + node + ":Burn Successfully                |\n"));
        EXPECT_EQ(ReadText(program.File("crcs.txt")), expected);
        // device<n>.json reports n bad blocks of 4096.
        char ratio[32];
        std::snprintf(ratio, sizeof ratio, "%f", device / 4096.0);
        EXPECT_EQ(ReadText(program.File("bbcs.txt")), ratio);
        EXPECT_FALSE(fs::exists(program.File(kDetectLog)));
    }
}

// Two flash areas read back: the files hold the simulated flash's bytes
// (the configuration's offsets are byte offsets; the scenario's device
// counts them in bytes too).
TEST(BhdlLinuxDemo, UploadWritesTheFlashAreas) {
    Program program(BHDL_DEMO_PATH);
    program.Board();
    program.SetPrefix({"--sim-scenario", program.File("board/sim/upload.json")});
    RunResult run = program.Run({"-U", program.File("board/upload.cfg"), "-T", "120"});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_THAT(run.out, HasSubstr(":Upload Successfully                |\n"));
    struct Area {
        const char* file;
        uint8_t partition;
        uint64_t offset;
        size_t size;
    } areas[] = {{"boot_area.bin", 0, 0, 0x5000}, {"user_area.bin", 1, 0x100, 0x3000}};
    for (const Area& area : areas) {
        std::vector<uint8_t> expected(area.size);
        for (size_t i = 0; i < area.size; ++i) expected[i] = sim::FlashByte(0, area.partition, area.offset + i);
        EXPECT_EQ(ReadFile(program.File(area.file)), expected) << area.file;
    }
}

// A device silent after the preamble, in real time: the time-out ends the
// run with its lines, and stopping the engine takes at most a transfer
// slice.
TEST(BhdlLinuxDemo, ASilentDeviceEndsWithTheTimeoutLines) {
    Program program(BHDL_DEMO_PATH);
    program.Board();
    WriteText(program.File("silent.json"), R"({"real_time": true,
        "usb_ids": [{"vendor": "0x1a2b", "product": "0x3c4d", "interface": -1}],
        "devices": [{"persona": "bootrom", "vendor": "0x1a2b", "product": "0x3c4d",
                     "faults": [{"type": "drop", "command": "Preamble", "nth": 0}]}]})");
    program.SetPrefix({"--sim-scenario", program.File("silent.json")});
    // Timed from the start of the wait: the preparation before it takes
    // what the machine gives it.
    const std::string output = program.File("stdout.txt");
    const pid_t pid = program.Start({"-D", program.File("board/board.blf"), "-T", "3"}, output);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    const auto waiting = [&] {
        std::ifstream in(output);  // may not exist yet
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        return text.find("Terminating 1A.....") != std::string::npos;
    };
    while (!waiting() && std::chrono::steady_clock::now() < deadline) ::usleep(5000);
    const auto waitBegan = std::chrono::steady_clock::now();
    RunResult run;
    run.exitCode = Program::Wait(pid);
    EXPECT_LT(std::chrono::steady_clock::now() - waitBegan, std::chrono::seconds(5));
    run.out = ReadText(output);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.out, HasSubstr("bhdl_linux timeout exit\ncurrent timeout time is 3 seconds, please increase "
                                   "timeout time to retry.\nTerminating 1.....\n"));
    EXPECT_THAT(run.out, HasSubstr("EXIT Finish.....\n"));
}

// An area at 4 GiB cannot be named by the request's 32-bit offset: the run
// is refused before any device is read, and no file is written.
TEST(BhdlLinuxDemo, UploadOfAnAreaAtFourGibIsRefused) {
    Program program(BHDL_DEMO_PATH);
    program.Board();
    std::string cfg = ReadText(program.File("board/upload.cfg"));
    cfg.replace(cfg.find("2_Area_Offset = 0x100"), 21, "2_Area_Offset = 0x100000000");
    WriteText(program.File("board/upload.cfg"), cfg);
    program.SetPrefix({"--sim-scenario", program.File("board/sim/upload.json")});
    RunResult run = program.Run({"-U", program.File("board/upload.cfg"), "-T", "120"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.out, HasSubstr("Failed to do PrepareUpload.........."));
    for (const char* file : {"boot_area.bin", "user_area.bin"}) EXPECT_FALSE(fs::exists(program.File(file))) << file;
}

// An upload area saved under the name of the upload configuration itself
// would replace it with flash data: the run is refused with one line before
// any device is read, and the configuration stays byte for byte.
TEST(BhdlLinuxDemo, UploadOverItsOwnConfigurationIsRefused) {
    Program program(BHDL_DEMO_PATH);
    program.Board();
    std::string cfg = ReadText(program.File("board/upload.cfg"));
    cfg.replace(cfg.find("1_Area_UploadData_SaveFile = boot_area.bin"), 42,
                "1_Area_UploadData_SaveFile = board/upload.cfg");
    WriteText(program.File("board/upload.cfg"), cfg);
    program.SetPrefix({"--sim-scenario", program.File("board/sim/upload.json")});
    RunResult run = program.Run({"-U", program.File("board/upload.cfg"), "-T", "120"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.out, HasSubstr("Refusing to write " + program.File("board/upload.cfg") + ": it is the input " +
                                   program.File("board/upload.cfg") + "\n"));
    EXPECT_THAT(run.out, HasSubstr("Failed to do PrepareUpload.........."));
    EXPECT_EQ(ReadText(program.File("board/upload.cfg")), cfg);
    EXPECT_FALSE(fs::exists(program.File("user_area.bin")));
}

// Without an id table no device can be taken: the last start-up line says
// so and names the file.
TEST(BhdlLinuxDemo, AnEmptyIdTableIsTheLastStartupLine) {
    Program program(BHDL_RELEASE_PATH);
    RunResult run = program.Run({"-D", program.Board(), "-T", "1"});
    EXPECT_EQ(run.exitCode, 1);
    const std::string notice =
        "\nNo USB ids in " + program.File("orvlink_usb_ids.txt") + ": no device will be accepted.\n";
    // The detection thread's own lines may come between.
    const size_t success = run.out.find("InitializeBL Success\n");
    ASSERT_NE(success, std::string::npos) << run.out;
    EXPECT_NE(run.out.find(notice, success), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("No USB ids"), run.out.find(notice) + 1) << "said once, at the end";
}

// The release program has no way to the simulator: the switch is an
// invalid option there.
TEST(BhdlLinuxDemo, ReleaseProgramHasNoScenarioSwitch) {
    Program program(BHDL_RELEASE_PATH);
    RunResult run = program.Run({"--sim-scenario", program.Board(), "-T", "5", "-N"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.out, HasSubstr("\n  Error: Command line option -- is invalid!\nCommand line error.\n"));
}

}  // namespace
#endif
