/*
 * Reads an image by offset, whether it is a whole file or a piece made of head bytes in memory
 * followed by a range of a source file. Open checks the range and the source's identity before it
 * stores anything, ReadAt joins the two parts, and Unchanged compares the file's size with the one
 * seen at opening.
 */
#include "imagetools/base/image_piece.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "imagetools/base/fd_copy.h"
#include "imagetools/base/file_utils.h"

std::string FileIdentity(int fd)
{
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return {};
    return fmt::format("{}:{}:{}:{}.{}", st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

bool CImageReader::Open(const std::string& path, const ImagePiece* piece)
{
    // Closing first means a failed open leaves the reader closed, not on its previous file.
    Close();
    UniqueFile file(OpenRegularFile(piece ? piece->source : path));
    struct stat st {};
    if (!file || fstat(fileno(file.get()), &st) != 0)
        return false;
    const auto fileSize = static_cast<uint64_t>(st.st_size);
    // Subtracting avoids a sum that could wrap: in a file of 100 bytes, offset 90 leaves 10, so a
    // length of 11 is refused.
    if (piece && (piece->offset > fileSize || piece->length > fileSize - piece->offset)) {
        errno = EINVAL;
        return false;
    }
    const std::string identity = FileIdentity(fileno(file.get()));
    // A piece without a recorded identity skips this test.
    if (piece && !piece->sourceIdentity.empty() && piece->sourceIdentity != identity) {
        errno = ESTALE;
        return false;
    }
    m_file = std::move(file);
    m_piece = piece != nullptr;
    m_head = piece ? piece->head : std::vector<uint8_t>();
    m_offset = piece ? piece->offset : 0;
    m_size = piece ? piece->Size() : fileSize;
    m_fileSize = fileSize;
    m_identity = identity;
    if (piece)
        m_identity += fmt::format(" {}+{}+{}", piece->offset, piece->length, piece->head.size());
    return true;
}

void CImageReader::Close()
{
    m_file.reset();
    m_piece = false;
    m_head.clear();
    m_offset = m_size = m_fileSize = 0;
    m_identity.clear();
}

bool CImageReader::ReadAt(uint64_t offset, void* buffer, size_t size) const
{
    if (!m_file || offset > m_size || size > m_size - offset)
        return false;
    auto* out = static_cast<uint8_t*>(buffer);
    // With a head of 16 bytes, 8 bytes at offset 12 take 4 from the head; offset is then 16, and
    // the other 4 come from the start of the file range.
    if (offset < m_head.size()) {
        const size_t part = std::min<uint64_t>(size, m_head.size() - offset);
        std::memcpy(out, m_head.data() + offset, part);
        out += part;
        size -= part;
        offset += part;
    }
    return size == 0 || ReadFdAt(fileno(m_file.get()), out, size, m_offset + offset - m_head.size());
}

bool CImageReader::Unchanged() const
{
    struct stat st {};
    return m_file && fstat(fileno(m_file.get()), &st) == 0 && static_cast<uint64_t>(st.st_size) == m_fileSize;
}
