/*
 * Moves byte ranges between descriptors at explicit offsets, going on after short transfers and
 * repeating calls that a signal interrupted. CopyFdRange asks the kernel to copy and, when the
 * kernel declines these files, passes the remainder to CopyThroughBuffer, which writes each block
 * through WriteFdAt. A source that ends early shortens a copy's count but makes ReadFdAt fail.
 */
#include "imagetools/base/fd_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace {

constexpr uint64_t kBufferSize = 2u << 20;

int64_t CopyThroughBuffer(int inFd, uint64_t inOffset, int outFd, uint64_t outOffset, uint64_t length)
{
    const std::unique_ptr<uint8_t[]> buffer(new uint8_t[kBufferSize]);
    uint64_t done = 0;
    while (done < length) {
        const size_t want = static_cast<size_t>(std::min(kBufferSize, length - done));
        const ssize_t got = pread(inFd, buffer.get(), want, static_cast<off_t>(inOffset + done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (got == 0)
            break;
        if (!WriteFdAt(outFd, buffer.get(), static_cast<uint64_t>(got), outOffset + done))
            return -1;
        done += static_cast<uint64_t>(got);
    }
    return static_cast<int64_t>(done);
}

}  // namespace

bool ReadFdAt(int fd, void* buffer, size_t size, uint64_t offset)
{
    auto* bytes = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < size) {
        const ssize_t got = pread(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        // At the end of the file pread gives 0 and sets no errno, so errno may then hold an older
        // value.
        if (got <= 0)
            return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

bool WriteFdAt(int fd, const void* data, uint64_t size, uint64_t offset)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        // The cap of 1 GiB keeps each count within ssize_t even where that is 32 bits wide; 2.5
        // GiB takes at least three calls.
        const ssize_t put = pwrite(fd, bytes, static_cast<size_t>(std::min<uint64_t>(size, 1u << 30)),
                                   static_cast<off_t>(offset));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // Without this exit a write that makes no progress would repeat forever; pwrite sets no
        // errno with 0.
        if (put == 0) {
            errno = EIO;
            return false;
        }
        bytes += put;
        size -= static_cast<uint64_t>(put);
        offset += static_cast<uint64_t>(put);
    }
    return true;
}

int64_t CopyFdRange(int inFd, uint64_t inOffset, int outFd, uint64_t outOffset, uint64_t length)
{
    uint64_t done = 0;
    while (done < length) {
        // The call advances the offsets it is given, so each round derives fresh ones from done.
        off_t in = static_cast<off_t>(inOffset + done);
        off_t out = static_cast<off_t>(outOffset + done);
        const size_t want = static_cast<size_t>(std::min<uint64_t>(length - done, 1u << 30));
        const ssize_t got = copy_file_range(inFd, &in, outFd, &out, want, 0);
        if (got > 0) {
            done += static_cast<uint64_t>(got);
            continue;
        }
        if (got == 0)
            return static_cast<int64_t>(done);
        if (errno == EINTR)
            continue;
        // Across file systems, or where the kernel cannot copy these files
        // itself, the bytes go through a buffer instead.
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF) {
            // If 4 of 10 MiB are already copied, the buffer loop gets both offsets moved on by 4
            // MiB and a length of 6 MiB.
            const int64_t rest = CopyThroughBuffer(inFd, inOffset + done, outFd, outOffset + done, length - done);
            return rest < 0 ? -1 : static_cast<int64_t>(done) + rest;
        }
        return -1;
    }
    return static_cast<int64_t>(done);
}

void StartWriteback(int fd, uint64_t offset, uint64_t length)
{
    (void)sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(length), SYNC_FILE_RANGE_WRITE);
}
