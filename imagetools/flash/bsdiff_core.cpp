#include "imagetools/flash/bsdiff_core.h"

#include "imagetools/flash/suffix_sort.h"

#include "imagetools/base/zmrbhd_exception.h"

#include <divsufsort.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace bsdiff {

namespace {

size_t PageRound(size_t bytes)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

// Number of equal leading bytes of a[0..alen) and b[0..blen), the first
// `from` of which are already known to be equal.
inline int64_t MatchLength(const uint8_t* a, int64_t alen, const uint8_t* b, int64_t blen,
                           int64_t from)
{
    const int64_t limit = std::min(alen, blen);
    int64_t i = from;
    while (i + 8 <= limit) {
        uint64_t x;
        uint64_t y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y)
            return i + (__builtin_ctzll(x ^ y) >> 3);
        i += 8;
    }
    while (i < limit && a[i] == b[i])
        ++i;
    return i;
}

// The first levels of the binary search below visit the same entries for
// every pattern: for those the entry's position and its first 8 old bytes
// are kept side by side (heap order: node k's halves are 2k and 2k + 1), so
// that a comparison decided within 8 bytes touches neither the suffix array
// nor the old data, which both lie far apart in memory.
class CSearchTop {
public:
    CSearchTop(const CSuffixArray& index, const uint8_t* oldData, int64_t oldSize)
    {
        // Small old data (the fragments) fits the caches as it is. The
        // nodes take at most 1/32 of the old data's memory.
        if (oldSize < (int64_t(1) << 20))
            return;
        int depth = kMaxDepth;
        while (depth > 1 && (int64_t(sizeof(Node)) << depth) * 32 > oldSize)
            --depth;
        m_nodes.resize(size_t(1) << depth);
        struct Range {
            size_t node;
            int64_t st;
            int64_t en;
        };
        std::vector<Range> todo{{1, 0, oldSize}};
        while (!todo.empty()) {
            const Range r = todo.back();
            todo.pop_back();
            if (r.node >= m_nodes.size() || r.en - r.st <= 1)
                continue;
            const int64_t x = r.st + (r.en - r.st) / 2;
            const int64_t p = index[x];
            Node& node = m_nodes[r.node];
            node.x = uint32_t(x);
            node.pos = uint32_t(p);
            if (oldSize - p >= 8)
                std::memcpy(&node.head, oldData + p, 8);
            todo.push_back({r.node * 2, r.st, x});
            todo.push_back({r.node * 2 + 1, x, r.en});
        }
    }

    struct Node {
        uint64_t head = 0;  // old[pos .. pos + 8), when the suffix is that long
        uint32_t x = 0;
        uint32_t pos = 0;
    };
    size_t Size() const { return m_nodes.size(); }
    const Node& operator[](size_t node) const { return m_nodes[node]; }

private:
    static constexpr int kMaxDepth = 15;  // 512 KiB of nodes
    std::vector<Node> m_nodes;
};

// What a search reads: the old data, its suffix array and the array's top.
struct SearchData {
    const CSuffixArray& index;
    const CSearchTop& top;
    const uint8_t* old;
    int64_t oldSize;
};

// The longest match of pattern[0..plen) among the old suffixes, found by the
// binary search of bsdiff: halve [st, en] on "old suffix compares lower over
// the shorter length", then take the longer match of the two ends (the upper
// one on a tie). The common prefix each end shares with the pattern is
// carried along, so each comparison starts where the ends already agree;
// that visits the same entries and makes the same decisions.
//
// The search goes in steps, so that one thread can run several searches in
// turn: Start() takes the levels held in the top table, then each Step()
// either reads an array entry (its old bytes asked for) or compares them,
// and asks for the next entry. Entries far apart in memory are then being
// fetched for several searches at once instead of one after the other.
class CSearchWalk {
public:
    void Start(const SearchData& d, const uint8_t* pattern, int64_t plen)
    {
        m_pattern = pattern;
        m_plen = plen;
        m_st = 0;
        m_en = d.oldSize;
        m_lenSt = 0;  // entry 0 is the empty suffix
        const int64_t enPos = d.index[m_en];
        m_lenEn = MatchLength(d.old + enPos, d.oldSize - enPos, pattern, plen, 0);
        uint64_t head = 0;
        if (plen >= 8)
            std::memcpy(&head, pattern, 8);
        for (size_t node = 1; m_en - m_st > 1 && node < d.top.Size();) {
            const CSearchTop::Node& n = d.top[node];
            const int64_t p = n.pos;
            int64_t from = std::min(m_lenSt, m_lenEn);
            if (from < 8 && plen >= 8 && d.oldSize - p >= 8) {
                const uint64_t diff = n.head ^ head;
                if (diff != 0) {
                    // The first unequal byte lies within both.
                    const int64_t l = __builtin_ctzll(diff) >> 3;
                    node = node * 2 + Halve(n.x, l, uint8_t(n.head >> (8 * l)) < pattern[l]);
                    continue;
                }
                from = 8;
            }
            node = node * 2 + Compare(d, n.x, p, from);
        }
        Next(d);
    }
    bool Done() const { return m_phase == Phase::kDone; }
    void Step(const SearchData& d)
    {
        if (m_phase == Phase::kRead) {
            m_p = d.index[m_x];
            const int64_t from = std::min(std::min(m_lenSt, m_lenEn), d.oldSize - m_p);
            __builtin_prefetch(d.old + m_p + from);
            m_phase = Phase::kCompare;
            return;
        }
        Compare(d, m_x, m_p, std::min(m_lenSt, m_lenEn));
        Next(d);
    }
    int64_t Length() const { return m_len; }
    int64_t Position() const { return m_pos; }

private:
    enum class Phase { kRead, kCompare, kDone };

    // Keeps the half the pattern lies in; returns `lower`.
    size_t Halve(int64_t x, int64_t l, bool lower)
    {
        if (lower) {
            m_st = x;
            m_lenSt = l;
        } else {
            m_en = x;
            m_lenEn = l;
        }
        return lower ? 1 : 0;
    }
    size_t Compare(const SearchData& d, int64_t x, int64_t p, int64_t from)
    {
        const int64_t olen = d.oldSize - p;
        const int64_t l = MatchLength(d.old + p, olen, m_pattern, m_plen, from);
        return Halve(x, l, l < std::min(olen, m_plen) && d.old[p + l] < m_pattern[l]);
    }
    // Asks for the next entry, or ends the search.
    void Next(const SearchData& d)
    {
        if (m_en - m_st > 1) {
            m_x = m_st + (m_en - m_st) / 2;
            d.index.Prefetch(m_x);
            m_phase = Phase::kRead;
            return;
        }
        if (m_lenSt > m_lenEn) {
            m_pos = d.index[m_st];
            m_len = m_lenSt;
        } else {
            m_pos = d.index[m_en];
            m_len = m_lenEn;
        }
        m_phase = Phase::kDone;
    }

    const uint8_t* m_pattern = nullptr;
    int64_t m_plen = 0;
    int64_t m_st = 0;
    int64_t m_en = 0;
    int64_t m_lenSt = 0;
    int64_t m_lenEn = 0;
    int64_t m_x = 0;
    int64_t m_p = 0;
    int64_t m_len = 0;
    int64_t m_pos = 0;
    Phase m_phase = Phase::kDone;
};

inline int64_t Search(const SearchData& d, const uint8_t* pattern, int64_t plen, int64_t& pos)
{
    CSearchWalk walk;
    walk.Start(d, pattern, plen);
    while (!walk.Done())
        walk.Step(d);
    pos = walk.Position();
    return walk.Length();
}

// Number of positions at in [from, to) where old[at + offset] = new[at]
// (positions that fall outside the old data do not count).
inline int64_t CountAligned(const uint8_t* oldData, int64_t oldSize, const uint8_t* newData,
                            int64_t offset, int64_t from, int64_t to)
{
    from = std::max(from, -offset);
    to = std::min(to, oldSize - offset);
    int64_t count = 0;
    int64_t at = from;
    for (; at + 8 <= to; at += 8) {
        uint64_t x;
        uint64_t y;
        std::memcpy(&x, oldData + at + offset, 8);
        std::memcpy(&y, newData + at, 8);
        uint64_t diff = x ^ y;
        // One bit per differing byte, then count the bytes that are equal.
        diff |= diff >> 4;
        diff |= diff >> 2;
        diff |= diff >> 1;
        count += 8 - __builtin_popcountll(diff & 0x0101010101010101ULL);
    }
    for (; at < to; ++at)
        count += oldData[at + offset] == newData[at];
    return count;
}


}  // namespace

CSuffixArray::CSuffixArray(CSuffixArray&& other) noexcept
    : m_base(std::exchange(other.m_base, nullptr)),
      m_mapped(std::exchange(other.m_mapped, 0)),
      m_n(std::exchange(other.m_n, 0)),
      m_bits(other.m_bits),
      m_mask(other.m_mask)
{
}

CSuffixArray& CSuffixArray::operator=(CSuffixArray&& other) noexcept
{
    if (this != &other) {
        Release();
        m_base = std::exchange(other.m_base, nullptr);
        m_mapped = std::exchange(other.m_mapped, 0);
        m_n = std::exchange(other.m_n, 0);
        m_bits = other.m_bits;
        m_mask = other.m_mask;
    }
    return *this;
}

CSuffixArray::~CSuffixArray()
{
    Release();
}

void CSuffixArray::Release()
{
    if (m_base)
        munmap(m_base, m_mapped);
    m_base = nullptr;
    m_mapped = 0;
    m_n = 0;
}

void CSuffixArray::Build(const uint8_t* data, int64_t n, unsigned threads)
{
    Release();
    if (n < 0 || n > kMaxInputSize)
        ThrowZmrbhd("Suffix sort: %lld bytes is too large", static_cast<long long>(n));
    m_bits = 32;
    m_mask = 0xFFFFFFFFu;
    if (n == 0)
        return;
    // Up to 2^24 bytes the entries are sorted straight into 3 bytes each
    // (about 3n bytes of work memory besides the data); larger data is
    // sorted by divsufsort into 4 bytes each.
    const int width = n <= int64_t(kMaxPacked3Text) ? 3 : 4;
    // Mapped memory: sorting and searching read the array at random, and
    // huge pages spare most of the TLB misses.
    const size_t bytes = PageRound(PackedSuffixArrayBytes(uint32_t(n), width) + 8);
    // Started on a huge-page boundary, so that every whole 2 MiB of it can
    // be one huge page.
    constexpr size_t kHugePage = size_t(2) << 20;
    const size_t slack = bytes >= kHugePage ? kHugePage : 0;
    void* mem = mmap(nullptr, bytes + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED)
        ThrowZmrbhd("Suffix sort: cannot allocate %zu bytes", bytes);
    if (slack > 0) {
        auto* raw = static_cast<uint8_t*>(mem);
        auto* aligned = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw) + kHugePage - 1) & ~(kHugePage - 1));
        if (aligned > raw)
            munmap(raw, size_t(aligned - raw));
        if (size_t(aligned - raw) < slack)
            munmap(aligned + bytes, slack - size_t(aligned - raw));
        mem = aligned;
    }
    madvise(mem, bytes, MADV_HUGEPAGE);
    m_base = static_cast<uint8_t*>(mem);
    m_mapped = bytes;
    m_n = n;
    if (width == 3) {
        try {
            SortSuffixesPacked(data, uint32_t(n), m_base, 3, threads);
        } catch (const std::bad_alloc&) {
            Release();
            ThrowZmrbhd("Suffix sort of %lld bytes: out of memory", static_cast<long long>(n));
        }
    } else {
        auto* sa = reinterpret_cast<saidx_t*>(m_base);
        if (divsufsort(data, sa, saidx_t(n)) != 0) {
            Release();
            ThrowZmrbhd("Suffix sort of %lld bytes failed", static_cast<long long>(n));
        }
    }
    Pack(width);
}

void CSuffixArray::Pack(int width)
{
    // Entries are below n: n = 1 still takes one bit.
    uint32_t bits = 1;
    while (bits < 32 && (uint64_t(1) << bits) < uint64_t(m_n))
        ++bits;
    if (bits < uint32_t(8 * width)) {
        // Front to back: the bytes written for entries 0..i end within
        // entry i's own bytes, which are read before, never beyond.
        const uint32_t mask = width == 3 ? 0xFFFFFFu : 0xFFFFFFFFu;
        uint64_t acc = 0;
        uint32_t held = 0;
        size_t out = 0;
        for (int64_t i = 0; i < m_n; ++i) {
            uint32_t v;
            std::memcpy(&v, m_base + size_t(i) * size_t(width), 4);
            acc |= uint64_t(v & mask) << held;
            held += bits;
            for (; held >= 8; held -= 8) {
                m_base[out++] = uint8_t(acc);
                acc >>= 8;
            }
        }
        if (held > 0)
            m_base[out++] = uint8_t(acc);
        // Padding for the 8-byte reads of the last entries.
        std::memset(m_base + out, 0, 8);
        const size_t keep = PageRound(out + 8);
        if (keep < m_mapped) {
            munmap(m_base + keep, m_mapped - keep);
            m_mapped = keep;
        }
    }
    m_bits = bits;
    m_mask = (uint64_t(1) << bits) - 1;
}

void CDiffEmitter::Emit(const uint8_t* newPart, const uint8_t* oldPart, int64_t n)
{
    while (n > 0) {
        const int64_t chunk = std::min<int64_t>(n, sizeof m_buffer);
        for (int64_t i = 0; i < chunk; ++i)
            m_buffer[i] = uint8_t(newPart[i] - oldPart[i]);
        m_sink.DiffBytes(m_buffer, size_t(chunk));
        newPart += chunk;
        oldPart += chunk;
        n -= chunk;
    }
}

void WriteNumber(int64_t value, uint8_t out[8])
{
    uint64_t magnitude = value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value);
    for (int i = 0; i < 8; ++i) {
        out[i] = uint8_t(magnitude);
        magnitude >>= 8;
    }
    if (value < 0)
        out[7] |= 0x80;
}

namespace {

// Search results of the positions the scan is expected to visit, worked out
// ahead on several threads. The scan visits positions in increasing order,
// and which ones it visits depends on its state only through the score of
// the current alignment, so a scan started afresh at any point soon visits
// the same positions as the real one. The new data is cut into pieces; each
// piece is scanned afresh ("dry": no records, only the positions and their
// searches) by a worker, each worker running several pieces in turn so that
// their memory reads overlap. The workers stay for the whole scan and take
// the pieces in order, as far ahead of the real scan as a ring of results
// allows. The real scan takes a result from the ring when it is there and
// searches itself when not, so a wrong guess costs time, never a different
// patch.
class CSearchAhead {
public:
    CSearchAhead(const uint8_t* oldData, int64_t oldSize, const CSuffixArray& index,
                 const uint8_t* newData, int64_t newSize, unsigned threads)
        : m_old(oldData), m_oldSize(oldSize), m_top(index, oldData, oldSize),
          m_data{index, m_top, oldData, oldSize}, m_new(newData), m_newSize(newSize),
          m_ringPieces(std::max(RingPiecesFor(oldSize), int(2 * kLanes * std::max(threads, 1u)))),
          m_pieces(int((newSize + kPiece - 1) / kPiece))
    {
        if (threads <= 1 || newSize < m_ringPieces * kPiece)
            return;
        // Allocated here once: every piece's results go into these.
        m_slots.reset(new Slot[size_t(m_ringPieces) * kPiece]);
        m_done.reset(new std::atomic<int>[size_t(m_ringPieces)]);
        for (int i = 0; i < m_ringPieces; ++i)
            m_done[size_t(i)].store(-1, std::memory_order_relaxed);
        m_workers.reserve(threads);
        for (unsigned i = 0; i < threads; ++i) {
            try {
                m_workers.emplace_back([this] { Work(); });
            } catch (const std::system_error&) {
                break;  // fewer workers; with none the scan searches itself
            }
        }
    }
    ~CSearchAhead()
    {
        m_stop.store(true, std::memory_order_relaxed);
        m_consumed.store(m_pieces);
        WakeAll(m_consumed);
        for (std::thread& worker : m_workers)
            worker.join();
    }
    CSearchAhead(const CSearchAhead&) = delete;
    CSearchAhead& operator=(const CSearchAhead&) = delete;

    // The search at `scan`; calls come in increasing order of scan.
    int64_t Search(int64_t scan, int64_t& pos)
    {
        if (!m_workers.empty()) {
            const int piece = int(scan / kPiece);
            if (piece > m_consumed.load(std::memory_order_relaxed)) {
                // Pieces below this one are not read again: their slots
                // may take the pieces after the ring's end.
                m_consumed.store(piece);
                if (m_workersWaiting.load() > 0)
                    WakeAll(m_consumed);
            }
            WaitDone(piece);
            const Slot& slot = m_slots[size_t(piece % m_ringPieces) * kPiece + size_t(scan % kPiece)];
            if (slot.len != kNotSearched) {
                pos = slot.pos;
                return slot.len;
            }
        }
        return bsdiff::Search(m_data, m_new + scan, m_newSize - scan, pos);
    }

private:
    // The result of the search at one position. Positions and lengths stay
    // below 2^31 (kMaxInputSize), so all ones marks a position not searched.
    struct Slot {
        uint32_t len;
        uint32_t pos;
    };
    static constexpr uint32_t kNotSearched = 0xFFFFFFFFu;
    static constexpr int64_t kPiece = 512;

    // The waits sleep at once (no spinning: on a machine with as many
    // cores as workers the spinning thread takes a worker's time), and a
    // side wakes the other only when it says it sleeps. Each side first
    // says so, then looks again, and the other first publishes, then
    // looks whether anyone sleeps: one of the two always sees the other.
    static void Sleep(std::atomic<int>& word, int seen)
    {
        syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
    }
    static void WakeAll(std::atomic<int>& word)
    {
        syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
    }
    void WaitDone(int piece)
    {
        std::atomic<int>& done = m_done[size_t(piece % m_ringPieces)];
        if (done.load(std::memory_order_acquire) >= piece)
            return;
        m_scanWaiting.store(1);
        for (int seen = done.load(); seen < piece; seen = done.load())
            Sleep(done, seen);
        m_scanWaiting.store(0, std::memory_order_relaxed);
    }
    static constexpr int kLanes = 4;

    // Pieces the ring holds: its results take about 1/16 of the old data's
    // memory (between 128 KiB and 2 MiB), so small pairs stay small; at
    // least twice what the workers work on at once, so they seldom wait.
    static int RingPiecesFor(int64_t oldSize)
    {
        int64_t positions = int64_t(1) << 14;
        while (positions < (int64_t(1) << 18) && positions * int64_t(sizeof(Slot)) * 16 < oldSize)
            positions *= 2;
        return int(positions / kPiece);
    }

    // The scan loop over a piece without records: same visits, same
    // searches, the result at each visited position put in its slot.
    struct DryCursor {
        int piece = -1;
        int64_t scan = 0;
        int64_t end = 0;
        int64_t len = 0;
        int64_t pos = 0;
        int64_t lastoffset = 0;
        int64_t oldscore = 0;
        int64_t scsc = 0;
        CSearchWalk walk;
    };

    // Takes the next piece when the ring has room for it: the scan has gone
    // past the piece that had its place, and that piece is done (the scan
    // may have jumped over it while it was still being worked on). False
    // when there is no room (or every piece is taken).
    bool Claim(DryCursor& c)
    {
        int next = m_nextPiece.load(std::memory_order_relaxed);
        do {
            if (next >= m_pieces || next >= m_consumed.load(std::memory_order_acquire) + m_ringPieces)
                return false;
            if (next >= m_ringPieces &&
                m_done[size_t(next % m_ringPieces)].load(std::memory_order_acquire) != next - m_ringPieces)
                return false;
        } while (!m_nextPiece.compare_exchange_weak(next, next + 1, std::memory_order_relaxed));
        const int64_t begin = int64_t(next) * kPiece;
        c = DryCursor{};
        c.piece = next;
        c.scan = begin;
        c.scsc = begin;
        c.end = std::min(begin + kPiece, m_newSize);
        Slot* slots = SlotsOf(next);
        std::fill(slots, slots + kPiece, Slot{kNotSearched, 0});
        return true;
    }
    Slot* SlotsOf(int piece) const { return m_slots.get() + size_t(piece % m_ringPieces) * kPiece; }

    // Starts the cursor's next search, or hands its finished piece over;
    // false when the piece is done.
    bool Begin(DryCursor& c)
    {
        if (c.scan < c.end) {
            c.walk.Start(m_data, m_new + c.scan, m_newSize - c.scan);
            return true;
        }
        std::atomic<int>& done = m_done[size_t(c.piece % m_ringPieces)];
        done.store(c.piece);
        if (m_scanWaiting.load() != 0)
            WakeAll(done);
        return false;
    }
    // Takes the result of the search at c.scan, as the scan loop does.
    void Took(DryCursor& c)
    {
        c.len = c.walk.Length();
        c.pos = c.walk.Position();
        SlotsOf(c.piece)[c.scan % kPiece] = {uint32_t(c.len), uint32_t(c.pos)};
        if (c.scsc < c.scan + c.len) {
            c.oldscore += CountAligned(m_old, m_oldSize, m_new, c.lastoffset, c.scsc, c.scan + c.len);
            c.scsc = c.scan + c.len;
        }
        if ((c.len == c.oldscore && c.len != 0) || c.len > c.oldscore + 8) {
            if (c.len != c.oldscore || c.scan == m_newSize)
                c.lastoffset = c.pos - c.scan;
            c.oldscore = 0;
            c.scan += c.len;
            c.scsc = c.scan;
            return;
        }
        const int64_t o = c.scan + c.lastoffset;
        if (o >= 0 && o < m_oldSize && m_old[o] == m_new[c.scan])
            --c.oldscore;
        ++c.scan;
    }

    // A worker: kLanes pieces in turn, a new one taken as each is done.
    // When the ring is full it waits for the scan to move on; it never
    // waits while it holds a piece, so the scan always gets the piece it
    // waits for.
    void Work() noexcept
    {
        DryCursor lanes[kLanes];
        bool live[kLanes] = {};
        int running = 0;
        while (!m_stop.load(std::memory_order_relaxed)) {
            const int consumed = m_consumed.load(std::memory_order_acquire);
            for (int i = 0; i < kLanes; ++i) {
                while (!live[i] && Claim(lanes[i])) {
                    if (Begin(lanes[i])) {
                        live[i] = true;
                        ++running;
                    }
                }
            }
            if (running == 0) {
                if (m_nextPiece.load(std::memory_order_relaxed) >= m_pieces)
                    return;
                m_workersWaiting.fetch_add(1);
                if (m_consumed.load() == consumed)
                    Sleep(m_consumed, consumed);
                m_workersWaiting.fetch_sub(1, std::memory_order_relaxed);
                continue;
            }
            // Until a lane runs out of work.
            for (bool all = true; all;) {
                for (int i = 0; i < kLanes; ++i) {
                    if (!live[i])
                        continue;
                    DryCursor& c = lanes[i];
                    if (!c.walk.Done())
                        c.walk.Step(m_data);
                    if (!c.walk.Done())
                        continue;
                    Took(c);
                    if (!Begin(c)) {
                        live[i] = false;
                        --running;
                        all = false;
                    }
                }
            }
        }
    }

    const uint8_t* m_old;
    const int64_t m_oldSize;
    const CSearchTop m_top;
    const SearchData m_data;
    const uint8_t* m_new;
    const int64_t m_newSize;
    const int m_ringPieces;
    const int m_pieces;
    std::unique_ptr<Slot[]> m_slots;
    std::unique_ptr<std::atomic<int>[]> m_done;
    std::atomic<int> m_nextPiece{0};
    std::atomic<int> m_consumed{0};
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_scanWaiting{0};
    std::atomic<int> m_workersWaiting{0};
    std::vector<std::thread> m_workers;
};

}  // namespace

void Scan(const uint8_t* oldData, int64_t oldSize, const CSuffixArray& index, const uint8_t* newData,
          int64_t newSize, IPatchSink& sink, unsigned threads)
{
    CSearchAhead searcher(oldData, oldSize, index, newData, newSize, threads);
    auto emitter = std::make_unique<CDiffEmitter>(sink);
    int64_t scan = 0;
    int64_t len = 0;
    int64_t pos = 0;
    int64_t lastscan = 0;
    int64_t lastpos = 0;
    int64_t lastoffset = 0;
    auto oldMatches = [&](int64_t at) {
        const int64_t o = at + lastoffset;
        return o >= 0 && o < oldSize && oldData[o] == newData[at];
    };
    // A stretch of new data far from a record is gone through up to three
    // times (search, forward and backward extension); the sink hears of
    // each stretch left behind, so its pages need not stay in memory.
    constexpr int64_t kPassStep = int64_t(1) << 17;
    int64_t nextPass = kPassStep;  // from lastscan
    while (scan < newSize) {
        int64_t oldscore = 0;
        scan += len;
        int64_t scsc = scan;
        for (; scan < newSize; ++scan) {
            if (scan - lastscan >= nextPass) {
                sink.NewDataPassed(lastscan, scan - kPassStep / 4);
                nextPass = scan - lastscan + kPassStep;
            }
            len = searcher.Search(scan, pos);
            if (scsc < scan + len) {
                oldscore += CountAligned(oldData, oldSize, newData, lastoffset, scsc, scan + len);
                scsc = scan + len;
            }
            if ((len == oldscore && len != 0) || len > oldscore + 8)
                break;
            if (oldMatches(scan))
                --oldscore;
        }
        if (len == oldscore && scan != newSize)
            continue;

        int64_t s = 0;
        int64_t sf = 0;
        int64_t lenf = 0;
        const int64_t forwardEnd = std::min(scan - lastscan, oldSize - lastpos);
        for (int64_t i = 0, pass = kPassStep; i < forwardEnd;) {
            if (i >= pass) {
                sink.NewDataPassed(lastscan, lastscan + i);
                pass = i + kPassStep;
            }
            // Across 8 equal bytes the score only rises, so the best length
            // within them is at their end.
            if (i + 8 <= forwardEnd &&
                std::memcmp(oldData + lastpos + i, newData + lastscan + i, 8) == 0) {
                s += 8;
                i += 8;
                if (s * 2 - i > sf * 2 - lenf) {
                    sf = s;
                    lenf = i;
                }
                continue;
            }
            if (oldData[lastpos + i] == newData[lastscan + i])
                ++s;
            ++i;
            if (s * 2 - i > sf * 2 - lenf) {
                sf = s;
                lenf = i;
            }
        }
        int64_t lenb = 0;
        if (scan < newSize) {
            s = 0;
            int64_t sb = 0;
            for (int64_t i = 1; scan >= lastscan + i && pos >= i; ++i) {
                if ((i & (kPassStep - 1)) == 0)
                    sink.NewDataPassed(scan - i + 1, scan);
                if (oldData[pos - i] == newData[scan - i])
                    ++s;
                if (s * 2 - i > sb * 2 - lenb) {
                    sb = s;
                    lenb = i;
                }
            }
        }
        if (lastscan + lenf > scan - lenb) {
            const int64_t overlap = (lastscan + lenf) - (scan - lenb);
            s = 0;
            int64_t ss = 0;
            int64_t lens = 0;
            for (int64_t i = 0; i < overlap; ++i) {
                if (newData[lastscan + lenf - overlap + i] == oldData[lastpos + lenf - overlap + i])
                    ++s;
                if (newData[scan - lenb + i] == oldData[pos - lenb + i])
                    --s;
                if (s > ss) {
                    ss = s;
                    lens = i + 1;
                }
            }
            lenf += lens - overlap;
            lenb -= lens;
        }

        const int64_t extraLen = (scan - lenb) - (lastscan + lenf);
        if (sink.WantsBytes()) {
            emitter->Emit(newData + lastscan, oldData + lastpos, lenf);
            if (extraLen > 0)
                sink.ExtraBytes(newData + lastscan + lenf, size_t(extraLen));
        }
        sink.Record(lenf, extraLen, (pos - lenb) - (lastpos + lenf));

        lastscan = scan - lenb;
        lastpos = pos - lenb;
        lastoffset = pos - scan;
        nextPass = kPassStep;
        sink.NewDataDone(lastscan);
    }
}

}  // namespace bsdiff

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace bsdiff {

namespace {

// Old data is searched at random as well; large buffers of it go to huge
// pages. New data is read in order and stays in plain pages.
CFileData::Buffer AllocateData(size_t size, bool randomAccess)
{
    constexpr size_t kHugePage = size_t(2) << 20;
    void* p = nullptr;
    if (randomAccess && size >= kHugePage) {
        // Only whole huge pages are asked for: the spare byte past the data
        // must not cost a huge page of its own.
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        const size_t rounded = (size + page - 1) / page * page;
        if (posix_memalign(&p, kHugePage, rounded) != 0)
            p = nullptr;
        else
            madvise(p, size / kHugePage * kHugePage, MADV_HUGEPAGE);
    } else {
        p = std::malloc(size);
    }
    return CFileData::Buffer(static_cast<uint8_t*>(p));
}

}  // namespace

ReadStatus ReadWholeFile(const std::string& path, CFileData& out, bool randomAccess)
{
    out = CFileData();
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return ReadStatus::kOpen;
    auto fail = [f](ReadStatus status) {
        const int saved = errno;
        std::fclose(f);
        errno = saved;
        return status;
    };
    if (std::fseek(f, 0, SEEK_END) != 0)
        return fail(ReadStatus::kSeek);
    const off_t size = ftello(f);
    if (size < 0 || std::fseek(f, 0, SEEK_SET) != 0)
        return fail(ReadStatus::kSeek);
    if (size > kMaxInputSize) {
        errno = EFBIG;
        return fail(ReadStatus::kTooLarge);
    }
    out.bytes = AllocateData(size_t(size) + 1, randomAccess);
    if (!out.bytes) {
        errno = ENOMEM;
        return fail(ReadStatus::kAlloc);
    }
    out.size = size;
    if (size > 0 && std::fread(out.bytes.get(), 1, size_t(size), f) != size_t(size))
        return fail(ReadStatus::kRead);
    if (std::fclose(f) != 0)
        return ReadStatus::kClose;
    return ReadStatus::kOk;
}

ReadStatus LoadWhole(CMappedFile& copy, CFileData& out)
{
    out = CFileData();
    out.bytes = AllocateData(size_t(copy.size()) + 1, true);
    if (!out.bytes) {
        errno = ENOMEM;
        return ReadStatus::kAlloc;
    }
    out.size = copy.size();
    if (out.size > 0)
        std::memcpy(out.bytes.get(), copy.data(), size_t(out.size));
    copy.Drop(0, copy.size());
    return ReadStatus::kOk;
}

CMappedFile::~CMappedFile()
{
    if (m_data && m_mapped)
        munmap(m_data, m_mapped);
}

void CMappedFile::Release(int64_t offset)
{
    const int64_t page = int64_t(sysconf(_SC_PAGESIZE));
    const int64_t upTo = std::min(offset, m_size) / page * page;
    if (m_mapped && upTo > m_released) {
        madvise(m_data + m_released, size_t(upTo - m_released), MADV_DONTNEED);
        m_released = upTo;
    }
}

void CMappedFile::Drop(int64_t from, int64_t to)
{
    const int64_t page = int64_t(sysconf(_SC_PAGESIZE));
    from = (std::max<int64_t>(from, 0) + page - 1) / page * page;
    to = std::min(to, m_size) / page * page;
    if (m_mapped && to > from)
        madvise(m_data + from, size_t(to - from), MADV_DONTNEED);
}

void CMappedFile::ReadAtRandom()
{
    if (m_mapped)
        madvise(m_data, m_mapped, MADV_RANDOM);
}

CScratchFile::~CScratchFile()
{
    if (m_fd >= 0)
        close(m_fd);
}

bool CScratchFile::Open(const std::string& folder)
{
    const std::string dir = folder.empty() ? std::string(".") : folder;
    m_fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (m_fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A file system without unnamed files: a named one, unlinked at once.
        std::string name = dir + "/.scratch.XXXXXX";
        m_fd = mkostemp(name.data(), O_CLOEXEC);
        if (m_fd >= 0)
            unlink(name.c_str());
    }
    m_size = 0;
    m_readAt = 0;
    return m_fd >= 0;
}

bool CScratchFile::Append(const void* data, size_t n)
{
    const auto* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        const ssize_t done = pwrite(m_fd, p, n, off_t(m_size));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        p += done;
        n -= size_t(done);
        m_size += done;
    }
    return true;
}

bool CScratchFile::ReadNext(void* data, size_t n)
{
    auto* p = static_cast<uint8_t*>(data);
    while (n > 0) {
        const ssize_t done = pread(m_fd, p, n, off_t(m_readAt));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            if (done == 0)
                errno = EIO;
            return false;
        }
        p += done;
        n -= size_t(done);
        m_readAt += done;
    }
    return true;
}

bool CScratchFile::AppendFrom(int in, int64_t n)
{
    bool kernelCopy = true;
    std::vector<uint8_t> buffer;
    while (n > 0) {
        const size_t want = size_t(std::min<int64_t>(n, int64_t(1) << 20));
        ssize_t done;
        if (kernelCopy) {
            loff_t to = loff_t(m_size);
            done = copy_file_range(in, nullptr, m_fd, &to, want, 0);
            if (done < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                kernelCopy = false;
                continue;
            }
            if (done > 0)
                m_size += done;
        } else {
            buffer.resize(want);
            done = read(in, buffer.data(), want);
            if (done > 0 && !Append(buffer.data(), size_t(done)))
                return false;
        }
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            if (done == 0)
                errno = EIO;  // the input ended early
            return false;
        }
        n -= done;
    }
    return true;
}

ReadStatus CopyWholeFile(const std::string& path, const std::string& scratchFolder, CMappedFile& out)
{
    static uint8_t empty[1];
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return ReadStatus::kOpen;
    auto fail = [fd](ReadStatus status) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return status;
    };
    struct stat st;
    if (fstat(fd, &st) != 0)
        return fail(ReadStatus::kSeek);
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return fail(ReadStatus::kSeek);
    }
    if (st.st_size > kMaxInputSize) {
        errno = EFBIG;
        return fail(ReadStatus::kTooLarge);
    }
    out.m_size = st.st_size;
    if (st.st_size == 0) {
        out.m_data = empty;
        return close(fd) != 0 ? ReadStatus::kClose : ReadStatus::kOk;
    }
    if (!out.m_copy.Open(scratchFolder))
        return fail(ReadStatus::kScratch);
    if (!out.m_copy.AppendFrom(fd, st.st_size))
        return fail(ReadStatus::kRead);
    void* p = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, out.m_copy.Descriptor(), 0);
    if (p == MAP_FAILED)
        return fail(ReadStatus::kAlloc);
    madvise(p, size_t(st.st_size), MADV_SEQUENTIAL);
    out.m_data = static_cast<uint8_t*>(p);
    out.m_mapped = size_t(st.st_size);
    if (close(fd) != 0)
        return ReadStatus::kClose;
    return ReadStatus::kOk;
}

}  // namespace bsdiff
