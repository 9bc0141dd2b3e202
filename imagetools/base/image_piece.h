#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "imagetools/base/unique_file.h"

// A piece cut from a large image for an FBF file, kept as where its bytes
// are instead of as a file of its own: `head` (bytes made new for the
// piece, such as the header of a sparse piece) followed by `length` bytes
// of the image file `source` from `offset` on. The FBF writer copies the
// bytes straight from the image into BinFile.bin, so they are written once.
struct ImagePiece {
    std::string source;
    uint64_t offset = 0;
    uint64_t length = 0;
    std::vector<uint8_t> head;
    // The source as it was when the piece was cut (FileIdentity): a source
    // changed since no longer matches the head and the range (empty: not
    // checked).
    std::string sourceIdentity;

    uint64_t Size() const { return head.size() + length; }
};

// The open file's device, inode, size and modification time; empty when
// they cannot be read. Equal texts: the same file, unchanged.
std::string FileIdentity(int fd);

// Reads an image the way the FBF writer takes it: the bytes of its file, or
// of a piece its head and then its range of the source file.
class CImageReader {
public:
    CImageReader() = default;
    CImageReader(const CImageReader&) = delete;
    CImageReader& operator=(const CImageReader&) = delete;

    // Opens `path`, or for a piece the piece's source. False (errno set)
    // when that is no regular file that can be read, when the source is too
    // short to hold the piece's range (EINVAL), or when it changed since the
    // piece was cut (ESTALE).
    bool Open(const std::string& path, const ImagePiece* piece = nullptr);
    void Close();
    bool IsOpen() const { return m_file != nullptr; }

    // The bytes of the image (of the piece: its head and its range).
    uint64_t Size() const { return m_size; }
    // Exactly `size` bytes from `offset` of the image; false when they pass
    // its end or a read fails.
    bool ReadAt(uint64_t offset, void* buffer, size_t size) const;
    // True while the file read still has the size it had when opened.
    bool Unchanged() const;
    // The file read (FileIdentity) and, for a piece, its range: equal
    // identities give equal bytes.
    const std::string& Identity() const { return m_identity; }
    // The whole file as a stream, for readers that take a file as it is;
    // null for a piece.
    std::FILE* Stream() const { return m_piece ? nullptr : m_file.get(); }

private:
    UniqueFile m_file;
    bool m_piece = false;
    std::vector<uint8_t> m_head;
    uint64_t m_offset = 0;  // of the range in the file
    uint64_t m_size = 0;
    uint64_t m_fileSize = 0;
    std::string m_identity;
};
