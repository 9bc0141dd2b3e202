/*
 * Sends one image from a container entry or a disk file through two buffers shared by two threads.
 * Run starts a reader thread on ReadDownloadFile and works through SendBuffers on the calling
 * thread. The two sides pass no lengths: each derives the same package sizes from the image size
 * and the grant, and each takes buffer A first and then alternates. Flags under one mutex carry
 * the handover, so both loops must keep the same order.
 */
#include "download/burnhold/fast_download_pipe.h"

#include "download/burnhold/burn_rules.h"
#include "download/linux/binfile_reader.h"
#include "imagetools/base/unique_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <new>
#include <system_error>
#include <thread>

namespace {

// Each source holds its own reader object, so its position is separate from that of the shared
// reader it was opened from.
class BinFileImageSource final : public ImageByteSource {
public:
    explicit BinFileImageSource(std::string name) : m_name(std::move(name)) {}
    CDownloadBinFileReader& View() { return m_view; }
    bool Read(uint8_t* buffer, uint32_t length) override
    {
        return m_view.Read(buffer, 1, length, m_name) == length;
    }

private:
    CDownloadBinFileReader m_view;
    std::string m_name;
};

class DiskImageSource final : public ImageByteSource {
public:
    explicit DiskImageSource(UniqueFile file) : m_file(std::move(file)) {}
    bool Read(uint8_t* buffer, uint32_t length) override
    {
        return std::fread(buffer, 1, length, m_file.get()) == length;
    }

private:
    UniqueFile m_file;
};

constexpr uint32_t kImageIdBytes = 4;

}  // namespace

std::unique_ptr<ImageByteSource> OpenBinFileImage(const CDownloadBinFileReader& shared, const std::string& name,
                                                  bool skipId)
{
    // The view lives inside the source, so it is opened in place, and a failed check below drops
    // both together.
    auto source = std::make_unique<BinFileImageSource>(name);
    CDownloadBinFileReader& view = source->View();
    if (!view.OpenView(shared) || !view.Exists(name))
        return nullptr;
    const uint32_t skip = skipId ? kImageIdBytes : 0;
    // The size test comes before the seek: with skipId a 3-byte entry is refused, while a 4-byte
    // one opens with nothing left to read.
    if (view.GetEntrySize(name) < skip || view.Seek(name, skip, SEEK_SET) != 0)
        return nullptr;
    return source;
}

std::unique_ptr<ImageByteSource> OpenDiskImage(const std::string& path, bool skipId)
{
    UniqueFile file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return nullptr;
    if (skipId) {
        uint8_t id[kImageIdBytes];
        // Reading the id moves the file position past it and also refuses a file shorter than the
        // id.
        if (std::fread(id, 1, sizeof id, file.get()) != sizeof id)
            return nullptr;
    }
    return std::make_unique<DiskImageSource>(std::move(file));
}

uint64_t StoredImageSize(const CDownloadBinFileReader& binFile, const std::string& name)
{
    if (binFile.Exists(name))
        return binFile.GetEntrySize(name);
    std::error_code error;
    // The error_code form reports a missing file without throwing; its size then counts as 0.
    const auto size = std::filesystem::file_size(name, error);
    return error ? 0 : uint64_t(size);
}

std::unique_ptr<ImageByteSource> OpenImageSource(const CDownloadBinFileReader& binFile, const std::string& name,
                                                 uint32_t imageId)
{
    const bool skipId = burn_rules::StoresImageId(imageId);
    // The same Exists test as in StoredImageSize, so size and bytes come from the same place.
    return binFile.Exists(name) ? OpenBinFileImage(binFile, name, skipId) : OpenDiskImage(name, skipId);
}

FastDownloadPipe::FastDownloadPipe()
{
    // A failed allocation leaves a null pointer instead of throwing; Run checks for it through
    // Allocated.
    for (auto& buffer : m_buffers)
        buffer.reset(new (std::nothrow) uint8_t[kBufferSize]);
}

FastDownloadPipe::~FastDownloadPipe() = default;

void FastDownloadPipe::Set(Event event)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events[event] = true;
    }
    // One condition variable serves every event, so all waiters are woken and each tests its own
    // flag again.
    m_changed.notify_all();
}

bool FastDownloadPipe::Wait(Event event)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const bool full = event == kAFull || event == kBFull;
    // A read failure ends only waits for a Full event. A Free wait ends by its own flag alone, so
    // whoever stops the reader must also set the Free event.
    m_changed.wait(lock, [&] { return m_events[event] || (full && m_readFailed); });
    // A buffer already filled wins over the failure: if A was filled and reading B failed, A is
    // still sent and the next wait returns false.
    if (full && m_readFailed && !m_events[event])
        return false;
    m_events[event] = false;
    return true;
}

bool FastDownloadPipe::IsSet(Event event)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Looks without consuming, which lets kReaderStop stay set for each later check by the reader.
    return m_events[event];
}

void FastDownloadPipe::ResetEvents()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::fill(std::begin(m_events), std::end(m_events), false);
    m_readFailed = false;
}

void FastDownloadPipe::Log(const FastDownloadHooks& hooks, const std::string& text)
{
    if (!hooks.deviceLog)
        return;
    // A lock of its own, so a slow log hook does not hold up the buffer handover. The hook must
    // not log through this pipe again, as the mutex is not recursive.
    std::lock_guard<std::mutex> lock(m_logMutex);
    hooks.deviceLog(text);
}

FastDownloadResult FastDownloadPipe::Run(uint64_t imageSize, uint32_t packageSize, const std::string& imageName,
                                         const ImageSourceOpener& open, FastDownloadSender& sender,
                                         const FastDownloadHooks& hooks)
{
    // A grant of 0 would never move the image on, one over a buffer would
    // write past it: either way the DataHeader reply is refused.
    if (!burn_rules::GrantFits(packageSize, true) || !Allocated()) {
        Log(hooks, "\nData header CMD failed\n");
        return {FastDownloadStatus::BadPackageSize, {}};
    }
    // The previous image can leave Free and Done events set. A stale Free would let the reader
    // overwrite a buffer not yet sent, so this must come before the thread starts.
    ResetEvents();
    Log(hooks, fmt::format("Fast download PackageSize: 0x{:x}\n", packageSize));
    std::thread reader;
    try {
        reader = std::thread([&] { ReadDownloadFile(imageSize, packageSize, open, hooks); });
    }
    catch (const std::system_error&) {
        Log(hooks, fmt::format("create ReadDownloadFileThred failed for {}", imageName));
        return {FastDownloadStatus::ReaderNotStarted, {}};
    }
    if (hooks.notify)
        hooks.notify("\nFastDownload\n");
    FastDownloadResult result = SendBuffers(imageSize, packageSize, sender, hooks);
    // The reader uses this call's arguments by reference, so it must have ended before they go
    // away.
    reader.join();
    return result;
}

FastDownloadResult FastDownloadPipe::SendBuffers(uint64_t imageSize, uint32_t packageSize,
                                                 FastDownloadSender& sender, const FastDownloadHooks& hooks)
{
    static const char* const kDataFailed[2] = {"Data CMD failed 2770", "Data CMD failed 2820"};
    // With 2500 bytes and a grant of 1000, the packages are 1000 from A, 1000 from B and 500 from
    // A.
    uint64_t remaining = imageSize;
    uint32_t package = packageSize;
    int which = 0;
    while (remaining > 0) {
        const Event full = which == 0 ? kAFull : kBFull;
        const Event freed = which == 0 ? kAFree : kBFree;
        const auto start = std::chrono::steady_clock::now();
        // Sampled before Wait, which clears the flag; only a buffer not yet full counts as a
        // blocked wait.
        const bool filled = IsSet(full);
        const bool got = Wait(full);
        ++m_stats.fullWaits;
        if (!filled) {
            const auto waited = std::chrono::steady_clock::now() - start;
            ++m_stats.blockedWaits;
            m_stats.blocked += waited;
            // True for the first package only, since remaining falls with each one.
            if (remaining == imageSize)
                m_stats.firstBlocked += waited;
        }
        if (!got) {
            // The reader could not read the image: a buffer that was not
            // filled is never sent.
            Set(kReaderStop);
            // Stop is set before Free, so a reader woken by Free already sees the stop.
            Set(freed);
            Log(hooks, "Error:Read file failed!\n");
            return {FastDownloadStatus::ReadFailed, "Error:Read file failed!"};
        }
        package = static_cast<uint32_t>(std::min<uint64_t>(package, remaining));
        remaining -= package;
        const bool last = remaining == 0;
        if (last)
            Log(hooks, "Last Data\n");
        if (!sender.SendData(m_buffers[which].get(), package, last)) {
            Log(hooks, "\nData CMD failed\n");
            Set(kReaderStop);
            Set(freed);
            // The reader sets Done as its last step, after closing its source.
            Wait(kReaderDone);
            return {FastDownloadStatus::DataFailed, kDataFailed[which]};
        }
        ++m_stats.packages;
        // Only now may the reader refill this buffer; setting it before SendData returned would
        // change bytes still being sent.
        Set(freed);
        if (hooks.progress)
            hooks.progress(imageSize - remaining);
        which ^= 1;
    }
    return {};
}

void FastDownloadPipe::ReadDownloadFile(uint64_t imageSize, uint32_t packageSize, const ImageSourceOpener& open,
                                        const FastDownloadHooks& hooks)
{
    // A missing opener or an image that did not open leaves this null, and the first fill then
    // reports it as a read failure.
    std::unique_ptr<ImageByteSource> source = open ? open() : nullptr;
    uint64_t remaining = imageSize;
    uint32_t package = packageSize;
    // Fills one buffer with the next package and hands it over. A failed
    // read hands over nothing: the device thread learns of it instead of
    // sending stale bytes to the flash.
    const auto fill = [&](int which) {
        package = static_cast<uint32_t>(std::min<uint64_t>(package, remaining));
        if (!source || !source->Read(m_buffers[which].get(), package)) {
            {
                // Set under the lock, so a waiter cannot miss it between testing its condition and
                // going to sleep.
                std::lock_guard<std::mutex> lock(m_mutex);
                m_readFailed = true;
            }
            m_changed.notify_all();
            return false;
        }
        remaining -= package;
        Set(which == 0 ? kAFull : kBFull);
        return true;
    };
    // Both buffers start out empty and no Free event is set yet, so the first two fills do not
    // wait. For 2500 bytes in packages of 1000 they leave 500 for the loop.
    bool ok = remaining == 0 || fill(0);
    if (ok && remaining > 0)
        ok = fill(1);
    Log(hooks, fmt::format("\n uiRemainingBytes is {}....\n", remaining));
    while (ok && remaining > 0) {
        // Stop is checked again after the wait because a failed send sets Free just to wake this
        // thread, not to ask for more data.
        if (IsSet(kReaderStop) || !Wait(kAFree) || IsSet(kReaderStop) || !fill(0) || remaining == 0)
            break;
        if (!Wait(kBFree) || IsSet(kReaderStop) || !fill(1))
            break;
    }
    // Closed before Done is set, so the image is no longer open here once the device thread sees
    // Done.
    source.reset();
    Log(hooks, "\nReadDownloadFileThread return....\n");
    Set(kReaderDone);
}
