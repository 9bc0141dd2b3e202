#include "download/linux/download_engine.h"
#include "download/linux/engine_common.h"
#include "download/linux/engine_rules.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>
#include <cstring>

using namespace engine_detail;

namespace {

// The bytes of the image being sent, read from the device's view of the
// container in blocks of up to kReadAhead bytes rather than one read per
// chunk, and handed out piece by piece. Never more than the image's own
// bytes are read, so the entry's position ends where a read per chunk
// would have left it.
class ImageBytes {
public:
    static constexpr uint32_t kReadAhead = 256 << 10;

    void Start(uint32_t imageSize) {
        m_unread = imageSize;
        m_at = m_end = 0;
    }

    // The next `bytes` bytes of the image in one piece of memory, valid
    // until the next call; null when the container gives fewer.
    const uint8_t* Next(CDownloadBinFileReader& reader, const std::string& file, uint32_t bytes) {
        if (m_end - m_at < bytes && !Refill(reader, file, bytes)) return nullptr;
        const uint8_t* piece = m_block.data() + m_at;
        m_at += bytes;
        return piece;
    }

private:
    // Keeps the unsent rest at the front of the block and reads behind it.
    // A short read ends the image: what follows a hole is never sent.
    bool Refill(CDownloadBinFileReader& reader, const std::string& file, uint32_t bytes) {
        const uint32_t kept = m_end - m_at;
        const uint32_t want = std::min(m_unread, std::max(kReadAhead, bytes) - kept);
        if (kept + want < bytes) return false;
        if (m_block.size() < size_t(kept) + want) m_block.resize(size_t(kept) + want);
        if (kept > 0) std::memmove(m_block.data(), m_block.data() + m_at, kept);
        m_at = 0;
        m_end = kept;
        const size_t got = reader.Read(m_block.data() + kept, 1, want, file);
        m_unread = got == want ? m_unread - want : 0;
        if (got != want) return false;
        m_end = kept + want;
        return true;
    }

    std::vector<uint8_t> m_block;
    uint32_t m_unread = 0;  // image bytes not yet read from the container
    uint32_t m_at = 0;      // the block's unsent bytes are [m_at, m_end)
    uint32_t m_end = 0;
};

}  // namespace

// ---- Download session -------------------------------------------------------

class DownloadSession {
public:
    DownloadSession(CDownloadEngine& engine, DeviceContext& device)
        : e(engine), d(device), s(*device.session), log(device.log) {}

    int ReportTargetMessage(const OrvStatus& reply, uint32_t& value) {
        value = Le32(reply.raw + 8);
        const uint8_t type = reply.raw[6];
        if (type == 0) {
            if (const char* text = LookupOrvNotification(value))
                LogTo(log, "\nOrvlink Notification: %s ,Notification code is :0x%X\n", text, value);
            else
                LogTo(log, "\nNotification Code: 0x%X\n", value);
            Flush(log);
            if (value == 4 && !e.m_eraseAll) {
                LogTo(log, "\n Do unexpected erase all flash in OBM\n");
                Flush(log);
                return 0;
            }
            if (value == 3 && !e.m_resetBbt) {
                LogTo(log, "\n Do unexpected ResetBBT in OBM\n");
                Flush(log);
                return 0;
            }
            return 1;
        }
        if (type == 1) {
            const char* name = LookupOrvErrorCode(value);
            LogTo(log, "\nOrvlink Error: %s 0x%X\n", name ? name : "unknown error code", value);
            Flush(log);
            return 0;
        }
        return 1;
    }

    // A refused message request only ends the wait; a vanished device or an
    // error message fails the session.
    static bool FatalMessageFailure(const OrvStatus& reply) {
        return reply.received == 0 || (reply.Len() != 0 && reply.raw[6] == 1);
    }

    enum class Burn { Next, Failed };

    // Both burn waits end a successful burn the same way.
    Burn BurnSucceeded() {
        d.kind = kNotifyBurning;
        d.percentage = 100;
        e.Report(d);
        LogTo(log, "\nBurnning flash Successfully\n");
        Flush(log);
        return Burn::Next;
    }

    // What the general burn wait knows of one image's burning.
    struct BurnState {
        uint32_t value = 0;  // the last message value
        uint64_t burned = 4096;
        uint64_t estimate = 0;
        double erasing = 0;
        bool eraseDone = false;
        bool eraseOnlyDone = false;
    };

    Burn BurnAborted() {
        d.kind = kNotifyAbort;
        e.Report(d);
        return Burn::Failed;
    }

    Burn PlatformDisconnected() {
        LogTo(log, "\nPlatformDisconnect\n");
        Flush(log);
        Status(e, d, "PlatformDisconnect", "");
        return Burn::Failed;
    }

    // A burning percentage as the program sees it: the estimate may pass
    // the image's size, and a report of the device may fall behind the
    // estimate, but what is shown of one image never passes 100 and never
    // goes back.
    int32_t BurningPercent(uint64_t part, uint64_t whole) { return ShownPercent(m_burningShown, part, whole); }

    Burn BurnWait(const std::string& file, uint32_t imageSize, bool secondImage) {
        LogTo(log, "\nBegin Buring image %s,size %d\n", file.c_str(), int(imageSize));
        m_burningShown = 0;
        BurnState state;
        OrvStatus reply;
        for (;;) {
            if (const auto result = AwaitBurnStart(state, reply)) return *result;
            if (const auto result = FollowBurning(state, reply, imageSize, secondImage)) return *result;
        }
    }

    // Waiting phase: polls until the target says it is busy burning (no
    // result), or ends the wait.
    std::optional<Burn> AwaitBurnStart(BurnState& state, OrvStatus& reply) {
        for (;;) {
            if (d.exit || s.GetExit()) return BurnAborted();
            reply.Clear();
            if (!s.GetOrvMessage(reply)) {
                LogTo(log, "\nGetOrvMessage failed before burning flash\n");
                Flush(log);
                return FatalMessageFailure(reply) ? Burn::Failed : Burn::Next;
            }
            state.value = Le32(reply.raw + 8);
            if (reply.Len() != 0 && reply.raw[6] == 1) return Burn::Failed;
            if (state.value == 1) return std::nullopt;
            if (state.value == 5) return PlatformDisconnected();
            if (state.value == 2) return BurnSucceeded();
            if (reply.Status() != 0) return Burn::Next;
            // Nothing yet: a short pause, not a core spent on polling.
            e.m_clock.SleepMs(kNothingYetPauseMs);
        }
    }

    // Burning phase: one poll a second with a percentage each; no result
    // means back to the waiting phase.
    std::optional<Burn> FollowBurning(BurnState& state, OrvStatus& reply, uint32_t imageSize, bool secondImage) {
        Status(e, d, "Begin Burning flash...", "");
        Flush(log);
        d.kind = kNotifyBurning;
        for (uint64_t polls = 0;; polls += 1000) {
            if (d.exit || s.GetExit()) return BurnAborted();
            reply.Clear();
            if (!s.GetOrvMessage(reply)) {
                LogTo(log, "\nGetOrvMessage failed\n");
                Flush(log);
                return Burn::Failed;
            }
            if (reply.Len() != 0) {
                if (ReportTargetMessage(reply, state.value) == 0) return Burn::Failed;
                if (reply.raw[6] == 2) {
                    state.burned += state.value;
                    if (state.burned % 4096) state.burned += 4096 - state.burned % 4096;
                    state.estimate = state.burned;
                    d.percentage = BurningPercent(state.burned, imageSize);
                    e.Report(d);
                    state.value = 0;
                }
                if (state.value == 6) state.eraseDone = true;
                if (state.value == 8) state.eraseOnlyDone = true;
            }
            if (polls >= 10001000) {
                LogTo(log, "\nBurning flash timeout\n");
                Flush(log);
                if (state.value == 5) return PlatformDisconnected();
                if (state.value == 2) return BurnSucceeded();
                if (reply.Status() != 0) return Burn::Next;
                return std::nullopt;
            }
            e.m_clock.SleepMs(1000);
            ReportBurnProgress(state, imageSize, secondImage);
            if (state.value == 5) return PlatformDisconnected();
            if (state.value == 2) return BurnSucceeded();
        }
    }

    // The second image's burn erases the flash first when asked to.
    void ReportBurnProgress(BurnState& state, uint32_t imageSize, bool secondImage) {
        if (secondImage && ((e.m_eraseAll && !state.eraseDone) || (e.m_eraseOnly && !state.eraseOnlyDone))) {
            state.erasing += EraseStep();
            d.percentage = int32_t(state.erasing);
            d.kind = kNotifyErasing;
        } else {
            d.percentage = BurningPercent(state.estimate, imageSize);
            state.estimate += uint64_t(e.m_burnRate) * 1000;
            d.kind = kNotifyBurning;
        }
        e.Report(d);
    }

    // Platform type 1 signals the burn by the message type byte.
    Burn BurnWaitByType(const std::string& file, uint32_t imageSize) {
        LogTo(log, "\nBegin Buring image %s,size %d\n", file.c_str(), int(imageSize));
        LogTo(log, "\n ORMONDx burning flash.... \n");
        m_burningShown = 0;
        Flush(log);
        uint64_t counter = 0;
        OrvStatus reply;
        auto abort = [&] {
            d.kind = kNotifyAbort;
            e.Report(d);
            return Burn::Failed;
        };
        auto error = [&](uint8_t type) {
            LogTo(log, "\nAbort becasue of MESSAGE ERRORCODE \n");
            LogTo(log, " ERROR CODE: %X\n", type);
            Flush(log);
            return Burn::Failed;
        };
        auto aborted = [&] {
            LogTo(log, "\nAbort in Burnning flash\n");
            Flush(log);
            d.message = "Abort in Burnning flash";
            d.kind = kNotifyMessage;
            e.Report(d);
            return Burn::Failed;
        };
        for (;;) {
            bool burning = false;
            while (!burning) {
                if (reply.Status() != 0) return Burn::Next;
                if (d.exit || s.GetExit()) return abort();
                reply.Clear();
                if (!s.GetOrvMessage(reply)) return FatalMessageFailure(reply) ? Burn::Failed : Burn::Next;
                const uint8_t t = reply.raw[6];
                if (t > 100) return error(t);
                if (t == 7) burning = true;
                else if (t == 12) return aborted();
                else if (t == 8) return BurnSucceeded();
                else e.m_clock.SleepMs(kNothingYetPauseMs);
            }
            Status(e, d, "Begin Burning flash...", "");
            Flush(log);
            d.kind = kNotifyBurning;
            bool backToWait = false;
            for (uint64_t polls = 0; !backToWait; polls += 1000) {
                reply.Clear();
                s.GetOrvMessage(reply);
                const uint8_t t = reply.raw[6];
                if (t > 100) return error(t);
                if (t == 12) return aborted();
                if (d.exit || s.GetExit()) return abort();
                if (polls >= 10001000) {
                    LogTo(log, "\nBurning flash timeout\n");
                    Flush(log);
                    if (t == 8) return BurnSucceeded();
                    backToWait = true;
                    continue;
                }
                e.m_clock.SleepMs(1000);
                d.percentage = BurningPercent(counter, imageSize);
                counter += uint64_t(e.m_burnRate) * 1000;
                d.kind = kNotifyBurning;
                e.Report(d);
                if (t == 8) return BurnSucceeded();
            }
        }
    }

    double EraseStep() const {
        switch (e.m_flashType) {
        case 2: return 1.3;
        case 1:
        case 4: return 96;
        default: return 49;
        }
    }

    bool DownloadImage(size_t index, const ImageSet& set, uint64_t total, uint64_t& done, std::string& file) {
        if (d.exit || s.GetExit()) {
            d.kind = kNotifyAbort;
            e.Report(d);
            return false;
        }
        Status(e, d, "Begin DownloadImage...........", "\n");
        file.clear();
        uint32_t id = 0;
        if (!AskForImage(index, set, id, file)) return false;
        CDownloadBinFileReader& reader = d.reader;
        uint32_t size = reader.GetEntrySize(file);
        const bool whole = id == kPart || id == kTimh;
        if (!whole) size = size >= 4 ? size - 4 : 0;
        reader.Seek(file, whole ? 0 : 4, SEEK_SET);
        if (id == kFbfd && e.m_badBlockReport && !e.m_eraseOnly && !BadBlocksWithinLimit()) return false;
        if (!TransferImage(file, size, total, done)) return false;
        LogTo(log, "Download data finished\n");
        Flush(log);
        // A refused Done is a refused image, never a flashed one.
        const bool taken = s.Done() && !s.DoneRefused();
        if (s.FastDownload(false, false)) s.FastDownloadAck(true, false);
        if (!taken) {
            LogTo(log, "\nDone CMD failed\n");
            return false;
        }
        done += size;
        Status(e, d, fmt::format("Completed DownLoad file: {}", file), "\n");
        Flush(log);
        return true;
    }

    // Steps up to the target's choice of image: for every image but the
    // first a new preamble and version question, then SelectImage and
    // VerifyImage; the image must be in the container.
    bool AskForImage(size_t index, const ImageSet& set, uint32_t& id, std::string& file) {
        OrvStatus reply;
        if (index > 0) {
            LogTo(log, "\nSending Preamble...\n");
            if (!s.SendPreamble(false)) {
                Status(e, d, "SendPreamble can not get ACK...", "\n");
                return false;
            }
            reply.Clear();
            s.GetTargetMessage(reply);
            LogTo(log, "\nGetting Version...\n");
            reply.Clear();
            if (!s.GetVersion(reply)) {
                Status(e, d, "GetVersion failed...", "\n");
                return false;
            }
            Flush(log);
        }
        if (!s.SelectImage(id)) {
            Status(e, d, "SelectImage failed...", "\n");
            return false;
        }
        const bool found = CDownloadEngine::FindImageFile(id, file, set) == 0;
        if (!s.VerifyImage(!found)) {
            Status(e, d, "Verify image failed...", "\n");
            return false;
        }
        Status(e, d, fmt::format("download file name is {}", file), "\n");
        if (!found || !d.reader.Exists(file)) {
            Status(e, d, fmt::format("\nError: Can't open  {} file!\n", file), "\n");
            return false;
        }
        return true;
    }

    // The bad-block report before an FBF file: false when the device has
    // more bad blocks than the limit allows. A report that cannot be read
    // is logged and the download goes on.
    bool BadBlocksWithinLimit() {
        Status(e, d, "Getting Bad Blocks......", "\n");
        OrvStatus reply;
        reply.Clear();
        if (!s.GetBadBlockInfo(reply)) {
            d.message = "BBCError";
            d.kind = kNotifyPercentage;
            e.Report(d);
            LogTo(log, "Error:  GetBadBlockInfo failed!\n");
            Flush(log);
            return true;
        }
        d.badBlocks = DecodeBadBlockReport(reply);
        d.message = "BadBlkNum";
        d.kind = kNotifyPercentage;
        e.Report(d);
        const uint32_t first = d.badBlocks.images[0].imageId;
        const char idText[5] = {char(first >> 24), char(first >> 16), char(first >> 8), char(first), 0};
        LogTo(log, "\nTotalBadBlocks: %d, Total Blocks: %d", int(d.badBlocks.totalBadBlocks),
              int(d.badBlocks.totalBlocks));
        LogTo(log, "\nImage ID: %s, bad Blocks: %d\n", idText, int(d.badBlocks.images[0].badBlocks));
        LogTo(log, "GetBadBlockInfo OK!\n");
        Flush(log);
        const uint64_t limit = uint64_t(double(d.badBlocks.totalBlocks) * e.m_badBlockRateLimit / 10000.0);
        if (d.badBlocks.totalBadBlocks > limit) {
            Status(e, d, "BadBlockRate is  out of range!", "\n");
            return false;
        }
        return true;
    }

    // DataHeader, then the image's bytes in the chunks the target grants.
    bool TransferImage(const std::string& file, uint32_t size, uint64_t total, uint64_t done) {
        d.kind = kNotifyPercentage;
        const int p = e.m_platformType;
        const bool wish = d.bootType == 2 || p == 13 || p == 14 || p == 16 || p == 17 || p == 18;
        s.FastDownload(true, wish);
        OrvStatus reply;
        reply.Clear();
        if (!s.DataHeader(size, reply, wish)) {
            LogTo(log, "\nData header CMD failed\n");
            return false;
        }
        uint32_t chunkSize = DecodeDataHeaderGrant(reply);
        const bool romPause = d.bootType == 1 && p == 14;
        if (romPause) e.m_clock.SleepMs(100);
        LogTo(log, "\nReturn flag in Dataheader CMD: %d,FDSwitch is %d,BufferSize is 0x%X\n", reply.Flags(), 1,
              chunkSize);
        Flush(log);
        const bool fast = (reply.Flags() & 4) != 0;
        s.FastDownload(true, fast);
        LogTo(log, fast ? "\n*******NOTE:: Fast Download is NOW activated!\n" : "\nFast Download is not activated\n");
        Flush(log);
        m_image.Start(size);
        uint32_t remaining = size;
        bool firstChunk = true;
        while (remaining > 0) {
            if (!fast && !firstChunk) {
                reply.Clear();
                if (!s.DataHeader(remaining, reply, false)) {
                    LogTo(log, "Error: OrvComm.DataHeader failed to receive an ACK!\n");
                    return false;
                }
                chunkSize = DecodeDataHeaderGrant(reply);
                if (romPause) e.m_clock.SleepMs(100);
            }
            const bool first = firstChunk;
            firstChunk = false;
            // A grant of nothing would never end.
            if (chunkSize == 0) {
                LogTo(log, "\nData header CMD failed\n");
                return false;
            }
            const uint32_t n = std::min(chunkSize, remaining);
            remaining -= n;
            if (!SendChunk(file, n, fast, first, remaining == 0, done + size - remaining - n, total)) return false;
        }
        return true;
    }

    // One granted chunk, sent in pieces of at most 1 MiB, so that a large
    // grant never holds a whole image in memory; framed Data commands carry
    // at most the packet size. `before` is the session's bytes sent before
    // the chunk. The pieces are cut as the grant and the packet size say,
    // whatever the blocks the image is read in. `first` and `last` say
    // whether the chunk begins or ends the image.
    bool SendChunk(const std::string& file, uint32_t n, bool fast, bool first, bool last, uint64_t before,
                   uint64_t total) {
        constexpr uint32_t kMaxPiece = 1 << 20;
        const uint32_t packet = fast ? kMaxPiece : std::min<uint32_t>(s.GetPacketSize(), kMaxPiece);
        for (uint32_t off = 0; off < n;) {
            const uint32_t readSize = std::min(kMaxPiece, n - off);
            for (uint32_t at = 0; at < readSize; at += packet) {
                const uint32_t piece = std::min(packet, readSize - at);
                const uint8_t* bytes = m_image.Next(d.reader, file, piece);
                if (!bytes) {
                    LogTo(log, "Error:Read file failed!\n");
                    return false;
                }
                if (fast && last && off + piece == n) {
                    LogTo(log, "Last Data\n");
                    s.FastDownloadAck(true, true);
                }
                if (!s.Data(bytes, piece)) {
                    if (fast || s.GetPacketSize() >= n) LogTo(log, "\nData command failed\n");
                    return false;
                }
                const bool boundary = (first && off == 0) || (last && off + piece == n);
                off += piece;
                d.percentage = int32_t(Percent(before + off, total));
                e.ReportProgress(d, boundary);
            }
        }
        return true;
    }

    bool Run() {
        std::printf("Enter into OrvlinkDownLoad\n");
        if (d.exit || s.GetExit()) {
            LogTo(log, "Thread is to be exit");
            Flush(log);
            return false;
        }
        Status(e, d, "Enter into OrvlinkDownLoad....", "");
        s.FastDownload(true, true);
        LogTo(log, "Enter OrvlinkDownload\n");
        Flush(log);
        if (e.m_eraseAll) LogTo(log, "Erase all flag FBF file\n");
        if (e.m_resetBbt) LogTo(log, "Reset flag in FBF file\n");
        if (e.m_badBlockReport) LogTo(log, "Flash bad block report is enabled in FBF file\n");
        if (e.m_crcReport) LogTo(log, "Image Crc report is enabled in FBF file\n");
        const ImageSet* set = d.bootType == 1 ? e.m_bootRomImageSet : d.bootType == 2 ? d.imageSet : nullptr;
        if (!set) return false;
        if (!d.reader.OpenView(e.m_reader)) {
            LogTo(log, "\nError: Can't open  %s file!\n", e.m_reader.Path().c_str());
            return false;
        }
        d.reader.RewindAll();
        uint64_t total = 0, done = 0;
        for (const ImageEntry& entry : set->entries) {
            const uint32_t size = d.reader.GetEntrySize(entry.name);
            total += entry.id == kTimh ? size : (size >= 4 ? size - 4 : 0);
        }
        s.SetPacketSize(0x4000);
        LogTo(log, "\nBegin OpenUsbPort\n");
        s.SetPortKind(0);
        Status(e, d, "Start Image Downloading...", "");
        LogTo(log, "\nOriginal Preamble Mode\n");
        Flush(log);
        for (size_t i = 0; i < set->entries.size(); ++i) {
            if (d.exit || s.GetExit()) return false;
            if (s.DevNode().fd == 0) {
                LogTo(log, "\nIOThead is not exist\n");
                return false;
            }
            std::string file;
            const uint64_t before = done;
            if (!DownloadImage(i, *set, total, done, file)) {
                LogTo(log, "\nRetry to DownloadImage: %s\n", file.c_str());
                return false;
            }
            if (d.bootType == 2 && i > 0) {
                const uint32_t size = uint32_t(done - before);
                const Burn result = e.m_platformType == 1 ? BurnWaitByType(file, size) : BurnWait(file, size, i == 1);
                if (result == Burn::Failed) return false;
            }
        }
        OrvStatus reply;
        reply.Clear();
        reply.raw[3] = 1;
        if (e.m_crcReport && !e.m_eraseOnly) {
            LogTo(log, "\nGetting ImageCrc...\n");
            Flush(log);
            if (s.GetImageCrc(reply)) {
                d.crcs = DecodeImageCrcReport(reply);
                d.message = "CRCS";
                d.kind = kNotifyBurning;
                e.Report(d);
                LogTo(log, "\n MCPID: 0x%x, ImageNum: %d, ", d.crcs.MCPID, int(d.crcs.ImageNum));
                const uint32_t count = ImageCrcPairCount(d.crcs);
                for (uint32_t k = 0; k < count; ++k)
                    LogTo(log, "\n ImageID: 0x%x, CrcData: 0x%08X", d.crcs.images[k].imageId, d.crcs.images[k].crc);
            } else {
                d.message = "CRCERROR";
                d.kind = kNotifyBurning;
                e.Report(d);
                LogTo(log, "Error:  GetImageCrc failed!\n");
                Flush(log);
            }
        }
        LogTo(log, "\nBegin to disconnect\n");
        reply.Clear();
        reply.raw[3] = 1;
        const bool disconnected = s.Disconnect(reply);
        if (d.bootType == 1 && e.m_platformType == 14) e.m_clock.SleepMs(100);
        LogTo(log, "\nFinish to disconnect\n");
        Flush(log);
        // A device that left before the end has not confirmed its burning.
        if (!disconnected && reply.received == 0) return false;
        d.message = "Finish to disconnect";
        d.kind = kNotifyMessage;
        e.Report(d);
        return true;
    }

private:
    ImageBytes m_image;
    CDownloadEngine& e;
    DeviceContext& d;
    int32_t m_burningShown = 0;  // the burning percentage shown of this image
    COrvComm& s;
    FILE* log;
};

bool CDownloadEngine::OrvlinkDownload(DeviceContext& device) { return DownloadSession(*this, device).Run(); }

