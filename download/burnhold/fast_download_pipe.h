#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class CDownloadBinFileReader;

// Fast download of one image: a reader thread fills two 1 MiB buffers in
// turn while the device thread sends the other one, so the USB pipe stays
// busy while the next package is read. The two threads hand the buffers
// over only through six auto-reset events: a buffer is filled only after
// its Free and sent only after its Full; after a failed transfer
// readerStop and readerDone end the reader.

// The bytes of one image as one reader sees them, from its first byte to
// send.
class ImageByteSource {
public:
    virtual ~ImageByteSource() = default;
    // Reads exactly `length` bytes; false on a short read.
    virtual bool Read(uint8_t* buffer, uint32_t length) = 0;
};

// Opens a reader of its own on the image (its own file position): called on
// the reader thread. Null when the image cannot be opened.
using ImageSourceOpener = std::function<std::unique_ptr<ImageByteSource>()>;

// An image entry of the container through a view of its own, skipping the
// 4-byte image id stored in front of every image but the TIM and the
// partition table. Null when the view cannot be opened or the entry is
// shorter than its id.
std::unique_ptr<ImageByteSource> OpenBinFileImage(const CDownloadBinFileReader& shared, const std::string& name,
                                                  bool skipId);
// An image file on disk (the JTAG images), skipping the id the same way.
std::unique_ptr<ImageByteSource> OpenDiskImage(const std::string& path, bool skipId);

// An image of an image list by its name, wherever it is: the container's
// entry of that name when the container holds one, else the file of that
// path (the JTAG images, which a JTAG run reads from disk). The stored size
// counts the id in front of the image; the source starts after it.
uint64_t StoredImageSize(const CDownloadBinFileReader& binFile, const std::string& name);
std::unique_ptr<ImageByteSource> OpenImageSource(const CDownloadBinFileReader& binFile, const std::string& name,
                                                 uint32_t imageId);

// The device thread's side of a transfer: one Data command of a buffer.
// `last` marks the image's last package, whose reply the session reads.
class FastDownloadSender {
public:
    virtual ~FastDownloadSender() = default;
    virtual bool SendData(const uint8_t* data, uint32_t length, bool last) = 0;
};

// Where the pipe reports: device-log lines (called from both threads, one
// at a time), kind-10 notifications, and the image's bytes sent after each
// package for the "Programming" percentage.
struct FastDownloadHooks {
    std::function<void(const std::string&)> deviceLog;
    std::function<void(const std::string&)> notify;
    std::function<void(uint64_t imageBytesSent)> progress;
};

enum class FastDownloadStatus {
    Done,
    BadPackageSize,    // 0 or larger than a buffer: the DataHeader reply is refused
    ReaderNotStarted,  // the reader thread could not be started
    ReadFailed,        // the image could not be opened or read to its end
    DataFailed,        // a Data command failed
};

struct FastDownloadResult {
    FastDownloadStatus status = FastDownloadStatus::Done;
    // For the engine's failure report (result 255) where the device thread
    // reports one; empty otherwise.
    std::string notifyText;
    bool ok() const { return status == FastDownloadStatus::Done; }
};

// Waits of the device thread for a full buffer, for the benchmark: how many
// found the buffer not yet filled, and how long they waited in all. The wait
// for an image's first package is also kept apart: the reader starts with
// the image, so nothing can be sent while it fills the first buffer, whereas
// every later wait is time the reader fell behind the transfers.
struct FastDownloadStats {
    uint64_t packages = 0;
    uint64_t fullWaits = 0;
    uint64_t blockedWaits = 0;
    std::chrono::nanoseconds blocked{0};
    std::chrono::nanoseconds firstBlocked{0};

    FastDownloadStats& operator+=(const FastDownloadStats& other)
    {
        packages += other.packages;
        fullWaits += other.fullWaits;
        blockedWaits += other.blockedWaits;
        blocked += other.blocked;
        firstBlocked += other.firstBlocked;
        return *this;
    }
};

// One per device: owns the two buffers for the device's life and runs one
// image at a time on the device thread.
class FastDownloadPipe {
public:
    static constexpr uint32_t kBufferSize = 1u << 20;

    FastDownloadPipe();
    ~FastDownloadPipe();
    FastDownloadPipe(const FastDownloadPipe&) = delete;
    FastDownloadPipe& operator=(const FastDownloadPipe&) = delete;

    // False when the buffers could not be allocated.
    bool Allocated() const { return m_buffers[0] && m_buffers[1]; }

    // Sends an image of `imageSize` bytes in packages of `packageSize`
    // (the boot loader's grant). Returns when every package was sent, or
    // after a failure once the reader has ended; the reader thread never
    // outlives the call.
    FastDownloadResult Run(uint64_t imageSize, uint32_t packageSize, const std::string& imageName,
                           const ImageSourceOpener& open, FastDownloadSender& sender,
                           const FastDownloadHooks& hooks);

    const FastDownloadStats& Stats() const { return m_stats; }

private:
    enum Event { kAFull, kBFull, kAFree, kBFree, kReaderStop, kReaderDone, kEventCount };

    void Set(Event event);
    // Waits for the event and consumes it (auto reset). False, for a Full
    // event, when the reader failed.
    bool Wait(Event event);
    bool IsSet(Event event);
    void ResetEvents();
    void Log(const FastDownloadHooks& hooks, const std::string& text);
    void ReadDownloadFile(uint64_t imageSize, uint32_t packageSize, const ImageSourceOpener& open,
                          const FastDownloadHooks& hooks);
    FastDownloadResult SendBuffers(uint64_t imageSize, uint32_t packageSize, FastDownloadSender& sender,
                                   const FastDownloadHooks& hooks);

    std::unique_ptr<uint8_t[]> m_buffers[2];
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_events[kEventCount] = {};
    bool m_readFailed = false;
    std::mutex m_logMutex;
    FastDownloadStats m_stats;
};
