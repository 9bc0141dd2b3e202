#include "download/burnhold/fast_download_pipe.h"
#include "download/linux/binfile_reader.h"
#include "imagetools/base/bin_file_writer.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Serves an image from memory; can fail a read, and records on which
// thread it was opened and whether it is gone.
struct SourceScript {
    const Bytes* image = nullptr;
    int failRead = 0;  // this read (1-based) comes back short
    std::atomic<int> opens{0};
    std::atomic<int> alive{0};
    std::thread::id openedOn;
};

class ScriptedSource final : public ImageByteSource {
public:
    explicit ScriptedSource(SourceScript& script) : m_script(script) { ++m_script.alive; }
    ~ScriptedSource() override { --m_script.alive; }
    bool Read(uint8_t* buffer, uint32_t length) override
    {
        const int n = ++m_reads;
        if (n == m_script.failRead)
            return false;
        std::memcpy(buffer, m_script.image->data() + m_offset, length);
        m_offset += length;
        return true;
    }

private:
    SourceScript& m_script;
    size_t m_offset = 0;
    int m_reads = 0;
};

ImageSourceOpener Opener(SourceScript& script)
{
    return [&script]() -> std::unique_ptr<ImageByteSource> {
        ++script.opens;
        script.openedOn = std::this_thread::get_id();
        return std::make_unique<ScriptedSource>(script);
    };
}

// Stands for the session's Data: keeps what it was given and fails where
// it is told to.
class FakeSender final : public FastDownloadSender {
public:
    int failAt = 0;                     // this package (1-based) fails
    Bytes received;
    std::vector<uint32_t> lengths;
    std::vector<bool> lastMarks;

    bool SendData(const uint8_t* data, uint32_t length, bool last) override
    {
        const int n = static_cast<int>(lengths.size()) + 1;
        lengths.push_back(length);
        lastMarks.push_back(last);
        if (n == failAt)
            return false;
        received.insert(received.end(), data, data + length);
        return true;
    }
};

struct Recorded {
    std::mutex mutex;
    std::string log;
    std::vector<std::string> notes;
    std::vector<uint64_t> progress;
    FastDownloadHooks Hooks()
    {
        FastDownloadHooks hooks;
        hooks.deviceLog = [this](const std::string& text) {
            std::lock_guard<std::mutex> lock(mutex);
            log += text;
        };
        hooks.notify = [this](const std::string& text) { notes.push_back(text); };
        hooks.progress = [this](uint64_t sent) { progress.push_back(sent); };
        return hooks;
    }
};

// One image through one pipe: the scripted source, the fake sender and what
// the hooks recorded.
struct OneImage {
    explicit OneImage(const Bytes& image) { script.image = &image; }
    FastDownloadResult Run(uint64_t size, uint32_t package)
    {
        return pipe.Run(size, package, "img.bin", Opener(script), sender, rec.Hooks());
    }
    SourceScript script;
    FakeSender sender;
    Recorded rec;
    FastDownloadPipe pipe;
};

TEST(FastDownloadPipe, SendsEveryPackageInOrderAtTheGrantedSizes)
{
    struct Case {
        uint32_t imageSize, package;
    };
    const Case cases[] = {
        {0x40000, 0x10000},           // whole packages
        {3 * (1u << 20) + 5, 1u << 20},  // 1 MiB packages and a short last one
        {1000, 1u << 20},             // one package smaller than the grant
        {0x10000, 0x10000},           // exactly one package
        {70001, 4096},
        {0, 0x10000},                 // nothing to send
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.imageSize) + " in " + std::to_string(c.package));
        const Bytes image = it::RandomBytes(c.imageSize, c.imageSize);
        OneImage t(image);
        ASSERT_TRUE(t.pipe.Allocated());
        const FastDownloadResult result = t.Run(c.imageSize, c.package);
        ASSERT_TRUE(result.ok()) << result.notifyText;
        EXPECT_TRUE(t.sender.received == image);
        const size_t packages = (c.imageSize + c.package - 1) / c.package;
        ASSERT_EQ(t.sender.lengths.size(), packages);
        for (size_t i = 0; i < packages; ++i) {
            EXPECT_EQ(t.sender.lengths[i], i + 1 < packages ? c.package : c.imageSize - c.package * (packages - 1));
            EXPECT_EQ(t.sender.lastMarks[i], i + 1 == packages);
        }
        ASSERT_EQ(t.rec.progress.size(), packages);
        if (packages) {
            EXPECT_EQ(t.rec.progress.back(), c.imageSize);
        }
        // The reader has a view of its own, opened on its own thread, and is
        // gone when the image is.
        EXPECT_EQ(t.script.opens, 1);
        EXPECT_NE(t.script.openedOn, std::this_thread::get_id());
        EXPECT_EQ(t.script.alive, 0);
        char size[64];
        std::snprintf(size, sizeof size, "Fast download PackageSize: 0x%x\n", c.package);
        EXPECT_EQ(t.rec.log.rfind(size, 0), 0u) << t.rec.log;
        EXPECT_NE(t.rec.log.find("\nReadDownloadFileThread return....\n"), std::string::npos);
        EXPECT_EQ(t.rec.log.find("Last Data\n") != std::string::npos, packages > 0);
        EXPECT_EQ(t.rec.notes, std::vector<std::string>{"\nFastDownload\n"});
        EXPECT_EQ(t.pipe.Stats().packages, packages);
    }
}

TEST(FastDownloadPipe, RefusesGrantsTheBuffersCannotServe)
{
    const Bytes image = it::RandomBytes(4096, 1);
    for (uint32_t package : {0u, (1u << 20) + 1, 0xFFFFFFFFu}) {
        SCOPED_TRACE(package);
        OneImage t(image);
        const FastDownloadResult result = t.Run(image.size(), package);
        EXPECT_EQ(result.status, FastDownloadStatus::BadPackageSize);
        EXPECT_EQ(t.rec.log, "\nData header CMD failed\n");
        EXPECT_TRUE(t.sender.lengths.empty());
        EXPECT_EQ(t.script.opens, 0);
    }
}

TEST(FastDownloadPipe, AFailedTransferStopsTheReaderWhicheverBufferItWas)
{
    const uint32_t package = 0x10000;
    const Bytes image = it::RandomBytes(5 * package + 100, 7);
    for (int failAt = 1; failAt <= 6; ++failAt) {
        SCOPED_TRACE(failAt);
        OneImage t(image);
        t.sender.failAt = failAt;
        const FastDownloadResult result = t.Run(image.size(), package);
        EXPECT_EQ(result.status, FastDownloadStatus::DataFailed);
        EXPECT_EQ(result.notifyText, failAt % 2 == 1 ? "Data CMD failed 2770" : "Data CMD failed 2820");
        EXPECT_EQ(t.sender.lengths.size(), static_cast<size_t>(failAt)) << "nothing is sent after the failure";
        EXPECT_TRUE(Bytes(image.begin(), image.begin() + (failAt - 1) * package) == t.sender.received);
        EXPECT_EQ(t.rec.progress.size(), static_cast<size_t>(failAt - 1));
        EXPECT_NE(t.rec.log.find("\nData CMD failed\n"), std::string::npos);
        EXPECT_NE(t.rec.log.find("\nReadDownloadFileThread return....\n"), std::string::npos);
        EXPECT_EQ(t.script.alive, 0) << "the reader outlived the image";
    }
}

TEST(FastDownloadPipe, AShortReadIsNeverSentAsStaleBytes)
{
    const uint32_t package = 4096;
    const Bytes image = it::RandomBytes(6 * package, 9);
    for (int failRead = 1; failRead <= 6; ++failRead) {
        SCOPED_TRACE(failRead);
        OneImage t(image);
        t.script.failRead = failRead;
        const FastDownloadResult result = t.Run(image.size(), package);
        EXPECT_EQ(result.status, FastDownloadStatus::ReadFailed);
        EXPECT_EQ(result.notifyText, "Error:Read file failed!");
        EXPECT_EQ(t.sender.lengths.size(), static_cast<size_t>(failRead - 1));
        EXPECT_TRUE(Bytes(image.begin(), image.begin() + (failRead - 1) * package) == t.sender.received);
        EXPECT_EQ(t.script.alive, 0);
    }

    // An image that cannot be opened sends nothing.
    OneImage t(image);
    const FastDownloadResult result = t.pipe.Run(
        image.size(), package, "img.bin", [] { return std::unique_ptr<ImageByteSource>(); }, t.sender, t.rec.Hooks());
    EXPECT_EQ(result.status, FastDownloadStatus::ReadFailed);
    EXPECT_TRUE(t.sender.lengths.empty());
}

TEST(FastDownloadPipe, ManySmallHandOversKeepEveryByte)
{
    // Thousands of alternations between the two threads: the test that the
    // sanitizer runs watch for a buffer touched by both at once.
    const Bytes image = it::RandomBytes(1u << 18, 3);
    OneImage t(image);
    for (int round = 0; round < 2; ++round) {  // the pipe serves image after image
        t.sender.received.clear();
        t.sender.lengths.clear();
        const auto result = t.Run(image.size(), 64);
        ASSERT_TRUE(result.ok());
        EXPECT_TRUE(t.sender.received == image);
    }
}

TEST(FastDownloadPipe, ReadersOfOneContainerKeepTheirOwnPositions)
{
    // A container as the preparation writes it; every image but the TIM
    // holds its id in front of its data.
    it::TempDir dir;
    const Bytes tim = it::RandomBytes(3000, 1);
    Bytes fbf = {'F', 'B', 'F', 'D'};
    const Bytes fbfData = it::RandomBytes(300000, 2);
    fbf.insert(fbf.end(), fbfData.begin(), fbfData.end());
    {
        CBinFileWriter writer;
        ASSERT_TRUE(writer.Open("wb", dir.path()));
        ASSERT_TRUE(writer.Write(tim.data(), 1, tim.size(), "tim.bin"));
        ASSERT_TRUE(writer.Write(fbf.data(), 1, fbf.size(), "fbf.bin"));
        ASSERT_TRUE(writer.WriteIndex());
    }
    CDownloadBinFileReader shared;
    ASSERT_TRUE(shared.LoadIndex(dir / "BinFile.bin"));

    // Two devices send the same image at once, each through its reader.
    std::vector<FakeSender> senders(2);
    std::vector<FastDownloadResult> results(2);
    std::vector<std::thread> devices;
    for (int d = 0; d < 2; ++d) {
        devices.emplace_back([&, d] {
            FastDownloadPipe pipe;
            Recorded rec;
            results[d] = pipe.Run(fbfData.size(), 0x1000 + 0x800 * d, "fbf.bin",
                                  [&] { return OpenBinFileImage(shared, "fbf.bin", true); }, senders[d], rec.Hooks());
        });
    }
    for (auto& t : devices)
        t.join();
    for (int d = 0; d < 2; ++d) {
        EXPECT_TRUE(results[d].ok()) << d;
        EXPECT_TRUE(senders[d].received == fbfData) << d;
    }

    // The TIM is sent whole; a name the container lacks opens nothing.
    auto source = OpenBinFileImage(shared, "tim.bin", false);
    ASSERT_TRUE(source);
    Bytes back(tim.size());
    ASSERT_TRUE(source->Read(back.data(), static_cast<uint32_t>(back.size())));
    EXPECT_TRUE(back == tim);
    EXPECT_FALSE(source->Read(back.data(), 1)) << "read past the entry";
    EXPECT_FALSE(OpenBinFileImage(shared, "none.bin", false));

    // A JTAG image is a file on disk, read the same way.
    it::WriteFile(dir / "jtag.bin", fbf);
    auto disk = OpenDiskImage(dir / "jtag.bin", true);
    ASSERT_TRUE(disk);
    Bytes data(fbfData.size());
    ASSERT_TRUE(disk->Read(data.data(), static_cast<uint32_t>(data.size())));
    EXPECT_TRUE(data == fbfData);
    EXPECT_FALSE(OpenDiskImage(dir / "missing.bin", false));
    it::WriteFile(dir / "short.bin", {'A', 'B'});
    EXPECT_FALSE(OpenDiskImage(dir / "short.bin", true));
}

}  // namespace
