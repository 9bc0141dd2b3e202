/*
 * Reads named images out of a container file whose last four bytes point to an index. Load checks
 * that index and turns it into a map from name to three extents, plus a read position per name;
 * Seek and Read then work on those positions. Reads use pread at the entry's own position, so the
 * stream's file position plays no part in them. LoadIndex, LoadIndexFrom or OpenView must come
 * first, because they set the path that Open uses.
 */
#include "download/linux/binfile_reader.h"

#include "imagetools/base/bin_file_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Bounds the stack buffer in Load; a longer name makes the whole index invalid.
constexpr uint32_t kMaxNameBytes = 1024;

// Builds the value byte by byte, so the host's byte order does not matter: 78 56 34 12 gives
// 0x12345678. On a short read the value is left as it was.
bool ReadLe32(FILE* file, uint32_t& value) {
    uint8_t b[4];
    if (std::fread(b, 1, 4, file) != 4) return false;
    value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return true;
}

// Four zero words in the middle mark an entry stored as a single run from w[0] to w[5].
bool InOnePiece(const CDownloadBinFileReader::Extents& w) { return w[1] == 0 && w[2] == 0 && w[3] == 0 && w[4] == 0; }

}  // namespace

CDownloadBinFileReader::~CDownloadBinFileReader() { Close(); }

// Forgets the index but neither closes the file nor clears the path.
void CDownloadBinFileReader::Reset() {
    m_loaded = false;
    m_fileSize = 0;
    m_index.clear();
    m_positions.clear();
}

bool CDownloadBinFileReader::Open(const char* mode) {
    Close();
    m_file = std::fopen(m_path.c_str(), mode);
    return m_file != nullptr;
}

// Nulling the pointer makes a second Close harmless and lets Seek and Read recognise a closed
// reader.
void CDownloadBinFileReader::Close() {
    if (m_file) std::fclose(m_file);
    m_file = nullptr;
}

bool CDownloadBinFileReader::LoadIndex(const std::string& path) { return Load(path, nullptr); }

bool CDownloadBinFileReader::LoadIndexFrom(const std::string& path, std::vector<std::string>& names) {
    return Load(path, &names);
}

// Every number of the index comes from the file: the index must lie inside
// the file, each name fit its buffer and each extent end before the index.
bool CDownloadBinFileReader::Load(const std::string& path, std::vector<std::string>* names) {
    // The old index is dropped before anything can fail, so a failed load leaves an empty one.
    Close();
    Reset();
    m_path = path;
    if (!Open("rb")) return false;
    struct stat st{};
    // Eight bytes are the least possible: an entry count and the trailing index offset. The upper
    // bound exists because offsets are held in 32 bits.
    if (fstat(fileno(m_file), &st) != 0 || st.st_size < 8 || st.st_size > 0xFFFFFFFFll) return false;
    const uint32_t size = uint32_t(st.st_size);
    uint32_t indexOffset = 0, count = 0;
    if (std::fseek(m_file, long(size) - 4, SEEK_SET) != 0 || !ReadLe32(m_file, indexOffset)) return false;
    // The 8 covers the count and the trailing offset word; adding in 64 bits keeps a huge offset
    // from wrapping past the test.
    if (uint64_t(indexOffset) + 8 > size) return false;
    if (std::fseek(m_file, long(indexOffset), SEEK_SET) != 0 || !ReadLe32(m_file, count)) return false;
    uint64_t remaining = size - indexOffset - 8;
    // An entry takes at least 28 bytes: a 4-byte name length and 24 bytes of extents. With a size
    // of 1000 and an index at 900, 92 bytes remain, so a count above 3 is refused before the loop.
    if (uint64_t(count) * 28 > remaining) return false;
    std::map<std::string, Extents> index;
    std::map<std::string, uint32_t> positions;
    std::vector<std::string> found;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t n = 0;
        // Checked again for each entry, because the names use up bytes that the test on the count
        // did not include.
        if (remaining < 28 || !ReadLe32(m_file, n)) return false;
        remaining -= 4;
        if (n > kMaxNameBytes || n + 24ull > remaining) return false;
        char raw[kMaxNameBytes + 1] = {};
        if (std::fread(raw, 1, n, m_file) != n) return false;
        remaining -= n;
        std::string name;
        if (names) {
            // With a list of names, zero bytes are dropped wherever they stand; otherwise the name
            // ends at the first one. The bytes a, b, 0, c give "abc" here and "ab" below.
            for (uint32_t k = 0; k < n; ++k)
                if (raw[k]) name.push_back(raw[k]);
        } else {
            name.assign(raw, strnlen(raw, n));
        }
        Extents w{};
        for (auto& word : w)
            if (!ReadLe32(m_file, word)) return false;
        remaining -= 24;
        // Extents a read would follow back into bytes it returned already
        // are refused with those that leave the data area.
        if (!binfile::SegmentsAreSound(w, indexOffset)) return false;
        index[name] = w;
        // An entry given a shared range before any byte of its own begins
        // with that range, not at its (empty) first extent's start.
        positions.emplace(name, binfile::ReadStart(w));
        found.push_back(name);
    }
    // The members are replaced only after the last entry has passed its checks.
    m_index = std::move(index);
    m_positions = std::move(positions);
    m_fileSize = size;
    if (names) {
        m_loaded = true;
        // Appended in file order; what the caller's list already held stays.
        names->insert(names->end(), found.begin(), found.end());
    }
    return true;
}

// Copies the maps without a lock, so no other thread may be reading through shared during the
// call.
bool CDownloadBinFileReader::OpenView(const CDownloadBinFileReader& shared) {
    Close();
    m_path = shared.m_path;
    m_index = shared.m_index;
    m_positions = shared.m_positions;
    m_fileSize = shared.m_fileSize;
    return Open("rb");
}

uint32_t CDownloadBinFileReader::GetEntrySize(const std::string& name) const {
    auto it = m_index.find(name);
    if (it == m_index.end()) return 0;
    const Extents& w = it->second;
    // Unsigned wrap-around makes this hold for a single run too: with w[0] = 100, w[5] = 500 and
    // zeros between, the sum is 400.
    return (w[1] - w[0]) + (w[3] - w[2]) + (w[5] - w[4]);
}

void CDownloadBinFileReader::RewindAll() {
    for (auto& [name, w] : m_index) m_positions[name] = binfile::ReadStart(w);
}

// The offset is added modulo 2^32, so 0xFFFFFFF0 with SEEK_END lands 16 bytes before the end.
int CDownloadBinFileReader::Seek(const std::string& name, uint32_t offset, int whence) {
    if (!m_file) return 0;
    auto it = m_index.find(name);
    const Extents w = it == m_index.end() ? Extents{} : it->second;
    uint32_t& position = m_positions[name];
    if (whence == SEEK_SET)
        position = offset + binfile::ReadStart(w);
    else if (whence == SEEK_END)
        position = offset + w[5];
    else
        position = offset + position;
    return std::fseek(m_file, long(position), SEEK_SET);
}

// Reads at an offset without moving a shared file position: one system call
// per chunk on the download's hot path.
size_t CDownloadBinFileReader::ReadAt(uint8_t* buffer, uint32_t offset, size_t bytes) {
    const int fd = fileno(m_file);
    size_t done = 0;
    while (done < bytes) {
        const ssize_t n = pread(fd, buffer + done, bytes - done, off_t(offset) + off_t(done));
        // An interrupted call is repeated; end of file or another error ends the loop, and the
        // caller gets the bytes read so far.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    return done;
}

size_t CDownloadBinFileReader::Read(void* buffer, size_t size, size_t count, const std::string& name) {
    if (!m_file) return 0;
    auto it = m_index.find(name);
    if (it == m_index.end()) return 0;
    const Extents& w = it->second;
    uint32_t& position = m_positions[name];
    size_t need = size * count;
    auto* out = static_cast<uint8_t*>(buffer);
    // Never past the entry's end: the bytes after it belong to the next
    // image or the index, not to this image.
    const auto upTo = [](uint32_t from, uint32_t end, size_t bytes) {
        // The comparison comes first because end - from would wrap to a huge count for a position
        // past the end.
        return from >= end ? size_t(0) : std::min<size_t>(bytes, end - from);
    };
    if (InOnePiece(w)) {
        const size_t got = position < w[0] ? 0 : ReadAt(out, position, upTo(position, w[5], need));
        const size_t items = size == 0 ? 0 : got / size;
        position = binfile::PositionAfterRead(w, position, need);
        return items;
    }
    size_t result = 0;
    // With extents 100-200, 500-550 and 800-900, position 180 and 100 bytes wanted, this reads 20
    // bytes at 180, 50 at 500 and 30 at 800.
    uint32_t p = position;
    // The first two extents, each continued by the next one.
    for (int e = 0; e < 2; ++e) {
        const uint32_t begin = w[2 * e], end = w[2 * e + 1], next = w[2 * e + 2];
        if (p >= begin && p < end) {
            // Strictly less: a read that ends exactly at the extent's end takes the path below,
            // which moves the position to the start of the next extent.
            if (need < end - p) {
                result += ReadAt(out, p, need);
                position = p + uint32_t(need);
                return result;
            }
            const uint32_t part = end - p;
            result += ReadAt(out, p, part);
            out += part;
            need -= part;
            // The stored position moves along with p, so the early return after the loop leaves it
            // at the right place.
            p = position = next;
        }
    }
    if (p < w[4] || p >= w[5] || need == 0) return result;
    result += ReadAt(out, p, upTo(p, w[5], need));
    position = binfile::PositionAfterRead(w, p, need);
    return result;
}

uint32_t CDownloadBinFileReader::GetFileSize() {
    if (!m_file) return 0;
    std::fseek(m_file, 0, SEEK_END);
    // Measured on the file at each call. It moves the stream position to the end, which Read does
    // not notice.
    m_fileSize = uint32_t(std::ftell(m_file));
    return m_fileSize;
}
