#pragma once

#include <cstddef>
#include <cstdint>

// Copies between open descriptors at explicit offsets (neither descriptor's
// position is used or moved), in the kernel where it can, else through a
// buffer. Returns the bytes copied: fewer than `length` when the source
// ended first; -1 after a read or write error (errno tells why).
int64_t CopyFdRange(int inFd, uint64_t inOffset, int outFd, uint64_t outOffset, uint64_t length);

// Reads exactly `size` bytes at `offset`; false at the end of the file or
// after a read error.
bool ReadFdAt(int fd, void* buffer, size_t size, uint64_t offset);

// Writes all of the buffer at `offset`; false after a write error.
bool WriteFdAt(int fd, const void* data, uint64_t size, uint64_t offset);

// Starts writing the range to the disk without waiting for it, so that a
// later fsync of a large output waits for less. Errors are left to that
// fsync.
void StartWriteback(int fd, uint64_t offset, uint64_t length);
