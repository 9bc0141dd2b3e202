#include "imagetools/flash/suffix_sort.h"

#include "imagetools/flash/bsdiff_parallel.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <type_traits>
#include <vector>

// Induced sorting, in the form of Nong, Zhang and Chan's SA-IS with a
// virtual sentinel after the text. Notation: a position i is S-type when its
// suffix is smaller than the suffix at i + 1, L-type when larger (the last
// position is L-type); an LMS position is an S-type position after an L-type
// one. Sorting the LMS suffixes, placing them at the ends of their buckets
// (suffixes with the same first symbol) and scanning the array once forward
// (L-types) and once backward (S-types) sorts everything; the LMS suffixes
// are sorted by the same scans on their LMS substrings, named, and sorted
// recursively on the string of names.
//
// Everything happens inside the output array. At the top level (byte
// symbols) no slot is marked empty: with 256 buckets the scans know from
// per-bucket counters which slots hold entries, so n = 2^24 still fits in 3
// bytes an entry. The recursive levels (at most n/2 symbols) use the all-ones
// value as the empty mark and keep their bucket counters in the array's free
// middle when they fit there.
//
// The scans are sequential by nature; the passes around them (counting,
// placing, naming, mapping back) run on several threads over parts of the
// text or of the array, each thread writing only entries of its own. The
// top-level scans read chunks of entries on two threads and write what they
// induce on one (see CByteInducer). Besides the array, the sort takes a few
// small vectors: per-part counts, one bit per LMS position for naming, and
// the scans' chunk buffers (128 KiB with 3-byte entries).

namespace bsdiff {

namespace {

template <int W>
struct Packed {
    static constexpr uint32_t kMask = W == 4 ? 0xFFFFFFFFu : 0xFFFFFFu;
    uint8_t* base;

    uint32_t Get(size_t i) const
    {
        uint32_t v;
        std::memcpy(&v, base + i * W, 4);
        return v & kMask;
    }
    void Set(size_t i, uint32_t v) const
    {
        if constexpr (W == 4) {
            std::memcpy(base + i * 4, &v, 4);
        } else {
            const uint16_t low = uint16_t(v);
            std::memcpy(base + i * 3, &low, 2);
            base[i * 3 + 2] = uint8_t(v >> 16);
        }
    }
    // Reads exactly the entry's bytes (for passes where a neighbouring
    // entry may be written by another thread at the same time).
    uint32_t GetExact(size_t i) const
    {
        if constexpr (W == 4)
            return Get(i);
        uint16_t low;
        std::memcpy(&low, base + i * 3, 2);
        return uint32_t(low) | uint32_t(base[i * 3 + 2]) << 16;
    }
    Packed Sub(size_t from) const { return Packed{base + from * W}; }
    void Prefetch(size_t i) const { __builtin_prefetch(base + i * W); }
};

// The passes' work split: see ParallelFor.
template <typename Fn>
void SortParallel(unsigned count, Fn&& fn)
{
    ParallelFor(count, fn, "Suffix sort");
}

// Number of parts the passes over n entries are cut into, on up to `cores`
// threads.
unsigned PartsFor(uint32_t n, unsigned cores)
{
    return n < (uint32_t(1) << 18) ? 1 : cores;
}

// [from, to) of part j of `parts` over n entries, part starts rounded down
// to a multiple of `align`.
inline uint32_t PartStart(uint32_t n, unsigned parts, unsigned j, uint32_t align = 1)
{
    if (j >= parts)
        return n;
    const uint32_t at = uint32_t(uint64_t(n) * j / parts);
    return at / align * align;
}

// The text cut into parts, with the LMS positions each part holds.
struct LmsParts {
    std::vector<uint32_t> bound;  // parts + 1 boundaries, 0 .. n
    std::vector<uint32_t> count;  // LMS positions in each part
    std::vector<uint32_t> first;  // lowest LMS position in each part, n when none

    explicit LmsParts(uint32_t n, unsigned parts) : bound(parts + 1), count(parts, 0), first(parts, n)
    {
        for (unsigned j = 0; j <= parts; ++j)
            bound[j] = PartStart(n, parts, j);
    }
    unsigned Size() const { return unsigned(count.size()); }
    // Lowest LMS position at or above the end of part j (n when none).
    uint32_t NextAfter(unsigned j, uint32_t n) const
    {
        for (unsigned k = j + 1; k < Size(); ++k)
            if (first[k] < n)
                return first[k];
        return n;
    }
    // Number of LMS positions in the parts before part j.
    uint32_t Before(unsigned j) const
    {
        uint32_t sum = 0;
        for (unsigned k = 0; k < j; ++k)
            sum += count[k];
        return sum;
    }
};

// Tells the core that this thread is spinning.
inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// A second thread for the sequential scans: it runs one job at a time,
// posted by the scanning thread, which does its own share meanwhile. A job
// is run by whichever thread claims it first: when the helper has not got
// to it by the time the poster is done with its own share (a busy machine),
// the poster runs it as well, so nobody waits for a thread that is not
// running. Jobs are short (tens of microseconds), so the helper spins a
// little before it sleeps. When no thread can be started, Running() is
// false and the scans do all the work themselves.
class CScanHelper {
public:
    using Job = void (*)(void* self, const void* arg);

    CScanHelper() = default;
    CScanHelper(const CScanHelper&) = delete;
    CScanHelper& operator=(const CScanHelper&) = delete;
    ~CScanHelper()
    {
        if (!m_thread.joinable())
            return;
        m_stop.store(true, std::memory_order_relaxed);
        m_posted.fetch_add(1, std::memory_order_release);
        m_posted.notify_one();
        m_thread.join();
    }

    void Start()
    {
        try {
            m_thread = std::thread([this] { Loop(); });
        } catch (...) {
            // No thread: the caller's thread does everything.
        }
    }
    bool Running() const { return m_thread.joinable(); }

    // Offers job(self, arg) to the helper thread; Finish() runs or awaits
    // it before the next Post and before what the job reads or writes is
    // touched.
    void Post(const void* arg, Job job, void* self)
    {
        m_job = job;
        m_self = self;
        m_arg = arg;
        ++m_last;
        m_posted.store(m_last, std::memory_order_release);
        m_posted.notify_one();
    }
    void Finish()
    {
        if (Claim(m_last)) {
            m_job(m_self, m_arg);
            return;
        }
        const uint32_t id = m_last;
        for (int spin = 0;; ++spin) {
            const uint32_t v = m_done.load(std::memory_order_acquire);
            if (v == id)
                return;
            if (spin < kSpins)
                CpuRelax();
            else
                m_done.wait(v, std::memory_order_acquire);
        }
    }

private:
    static constexpr int kSpins = 1 << 12;

    bool Claim(uint32_t id)
    {
        uint32_t expected = id - 1;
        return m_claimed.compare_exchange_strong(expected, id, std::memory_order_acq_rel);
    }

    void Loop()
    {
        uint32_t seen = 0;
        for (;;) {
            for (int spin = 0;; ++spin) {
                const uint32_t v = m_posted.load(std::memory_order_acquire);
                if (v != seen) {
                    seen = v;
                    break;
                }
                if (spin < kSpins)
                    CpuRelax();
                else
                    m_posted.wait(v, std::memory_order_acquire);
            }
            if (m_stop.load(std::memory_order_relaxed))
                return;
            if (Claim(seen)) {
                m_job(m_self, m_arg);
                m_done.store(seen, std::memory_order_release);
                m_done.notify_one();
            }
        }
    }

    std::thread m_thread;
    std::atomic<uint32_t> m_posted{0};
    std::atomic<uint32_t> m_claimed{0};
    std::atomic<uint32_t> m_done{0};
    uint32_t m_last = 0;
    std::atomic<bool> m_stop{false};
    Job m_job = nullptr;
    void* m_self = nullptr;
    const void* m_arg = nullptr;
};

// ---------------------------------------------------------------------------
// Top level: byte text, no empty marks.

struct ByteBuckets {
    uint32_t start[256];
    uint32_t end[256];
    uint32_t countL[256];    // L-type positions per first byte
    uint32_t countLms[256];  // LMS positions per first byte
};

// Type of position i (true: S-type), from the first byte after it that
// differs; a run that reaches the end is L-type (the sentinel is smaller).
inline bool TypeAt(const uint8_t* t, uint32_t n, uint32_t i)
{
    const uint8_t c = t[i];
    const uint64_t run = 0x0101010101010101ULL * c;
    uint32_t j = i + 1;
    for (uint64_t word; j + 8 <= n; j += 8) {
        std::memcpy(&word, t + j, 8);
        if (word != run)
            break;
    }
    while (j < n && t[j] == c)
        ++j;
    return j < n && c < t[j];
}

// Calls visit(p) for every LMS position p in [from, to), from the highest
// down. The types are worked out 64 positions at a time into a mask without
// branches, so that the scattered LMS positions cost no mispredictions.
template <typename Visit>
inline void ForEachLmsDownIn(const uint8_t* t, uint32_t n, uint32_t from, uint32_t to, Visit&& visit)
{
    if (to <= from || to < 2)
        return;
    uint32_t nextS = TypeAt(t, n, to - 1);  // type of i + 1
    const uint32_t low = from == 0 ? 0 : from - 1;
    // Bit k of a block's mask: position top - k is an LMS position.
    for (uint32_t top = to - 1; top > low;) {
        const uint32_t count = std::min<uint32_t>(64, top - low);
        uint64_t mask = 0;
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t a = t[top - 1 - k];
            const uint32_t b = t[top - k];
            const uint32_t s = uint32_t(a < b) | (uint32_t(a == b) & nextS);
            mask |= uint64_t(nextS & (s ^ 1)) << k;
            nextS = s;
        }
        for (; mask != 0; mask &= mask - 1)
            visit(top - uint32_t(__builtin_ctzll(mask)));
        top -= count;
    }
}

// Substrings of the byte text for naming.
struct ByteSubstrings {
    const uint8_t* t;
    uint32_t n;

    // Whether t[p, p + len) and t[q, q + len) are equal (both inside the
    // text). Most LMS substrings are a few bytes long: one word compare.
    bool Same(uint32_t p, uint32_t q, uint32_t len) const
    {
        if (len <= 8 && uint64_t(std::max(p, q)) + 8 <= n) {
            uint64_t a;
            uint64_t b;
            std::memcpy(&a, t + p, 8);
            std::memcpy(&b, t + q, 8);
            return ((a ^ b) << (64 - 8 * len)) == 0;
        }
        return std::memcmp(t + p, t + q, len) == 0;
    }
    void Prefetch(uint32_t p) const { __builtin_prefetch(t + p); }
};

// Symbol, L-type and LMS counts of part j; fills the part's LMS count and
// lowest LMS position.
struct ByteCounts {
    uint32_t count[256];
    uint32_t countL[256];
    uint32_t countLms[256];
};

void CountBytePart(const uint8_t* t, uint32_t n, LmsParts& parts, unsigned j, ByteCounts& out)
{
    std::memset(&out, 0, sizeof out);
    const uint32_t from = parts.bound[j];
    const uint32_t to = parts.bound[j + 1];
    if (to <= from)
        return;
    // Types from the top down, without branches; the last position of the
    // text is L-type, and position `to` belongs to the next part.
    uint32_t i = to - 1;
    uint32_t s = to < n ? uint32_t(TypeAt(t, n, i)) : 0;  // type of i
    ++out.count[t[i]];
    out.countL[t[i]] += s ^ 1;
    uint32_t lms = 0;
    uint32_t first = n;
    while (i > from) {
        --i;
        const uint32_t a = t[i];
        const uint32_t b = t[i + 1];
        const uint32_t si = uint32_t(a < b) | (uint32_t(a == b) & s);
        const uint32_t atNext = s & (si ^ 1);  // i + 1 is an LMS position
        ++out.count[a];
        out.countL[a] += si ^ 1;
        out.countLms[b] += atNext;
        lms += atNext;
        first = atNext ? i + 1 : first;
        s = si;
    }
    // The position before the part decides whether `from` is an LMS one.
    if (from > 0 && s && (t[from - 1] > t[from])) {
        ++out.countLms[t[from]];
        ++lms;
        first = from;
    }
    parts.count[j] = lms;
    parts.first[j] = first;
}

// The two scans. Slots holding entries are, per bucket c: the L-type part
// [start, head) while the forward scan fills it, and the LMS part at the
// end; the backward scan rewrites the S-type part from the end and every
// slot it reads has been written before it is read.
// With collectLms (the first scans, on LMS substrings), the LMS entries
// met by the backward scan are also moved, in that order, to the end of the
// array, where every slot has been read already; the function returns their
// number. The slots it writes to are always above the one being read.
//
// The scans go through each bucket in chunks of entries that are all in
// place when the chunk starts: the entries a chunk induces land outside it
// (in its bucket only beyond or below it), so a chunk is first read whole,
// the entries to write gathered with the byte of their bucket, and then
// written in order. The reading, most of the work (a text byte at random
// for each entry), is split between this thread and a helper; the writing
// is a tight loop on this thread.
template <int W, bool collectLms>
class CByteInducer {
public:
    CByteInducer(const uint8_t* t, uint32_t n, Packed<W> sa, const ByteBuckets& b, bool helper)
        : m_t(t), m_n(n), m_sa(sa), m_b(b)
    {
        for (Gathered& g : m_half) {
            g.induced.resize(kChunk);
            if (collectLms)
                g.lms.resize(kChunk);
        }
        if (helper)
            m_helper.Start();
    }

    uint32_t Run()
    {
        ScanForward();
        ScanBackward();
        return m_collected;
    }

private:
    static constexpr uint32_t kChunk = 8192;
    // Below this many entries a chunk is read by this thread alone.
    static constexpr uint32_t kShared = 1024;
    static constexpr uint32_t kAhead = 24;

    // An entry to write: its position in the low bits (24 of them with
    // 3-byte entries, else 32) and the byte of its bucket above.
    using Induced = std::conditional_t<W == 3, uint32_t, uint64_t>;
    static constexpr int kByteShift = W == 3 ? 24 : 32;
    static constexpr Induced kPositionMask = Induced(Packed<W>::kMask);

    // Entries gathered from a part of a chunk; LMS positions to collect.
    struct Gathered {
        std::vector<Induced> induced;
        std::vector<uint32_t> lms;
        uint32_t inducedCount = 0;
        uint32_t lmsCount = 0;
    };
    // One part of a chunk to read: slots [from, to), forward or backward,
    // kept when the byte before is below `limit` (backward) or at least
    // `limit` (forward).
    struct Part {
        uint32_t from;
        uint32_t to;
        uint32_t limit;
        bool forward;
        bool sType;
        Gathered* out;
    };

    void PrefetchBefore(uint32_t slot) const
    {
        const uint32_t q = m_sa.Get(slot);
        if (q > 0)
            __builtin_prefetch(m_t + q - 1);
    }

    void Gather(const Part& part) const
    {
        Induced* out = part.out->induced.data();
        uint32_t* lms = part.out->lms.data();
        uint32_t k = 0;
        uint32_t l = 0;
        if (part.forward) {
            for (uint32_t i = part.from; i < part.to; ++i) {
                if (i + kAhead < part.to)
                    PrefetchBefore(i + kAhead);
                const uint32_t p = m_sa.Get(i);
                if (p == 0)
                    continue;
                const uint32_t d = m_t[p - 1];
                out[k] = Induced(p - 1) | Induced(d) << kByteShift;
                k += d >= part.limit;
            }
        } else {
            for (uint32_t i = part.to; i-- > part.from;) {
                if (i >= part.from + kAhead)
                    PrefetchBefore(i - kAhead);
                const uint32_t p = m_sa.Get(i);
                if (p == 0)
                    continue;
                const uint32_t d = m_t[p - 1];
                const uint32_t s = d < part.limit;
                out[k] = Induced(p - 1) | Induced(d) << kByteShift;
                k += s;
                if constexpr (collectLms) {
                    if (part.sType) {
                        lms[l] = p;
                        l += s ^ 1;
                    }
                }
            }
        }
        part.out->inducedCount = k;
        part.out->lmsCount = l;
    }

    // Reads the chunk [from, to) (large ones in two halves at once) and
    // writes what it induces.
    void Chunk(uint32_t from, uint32_t to, uint32_t limit, bool forward, bool sType)
    {
        unsigned halves = 1;
        if (m_helper.Running() && to - from >= kShared) {
            const uint32_t mid = from + (to - from) / 2;
            // The half read first in scan order goes to m_half[0].
            m_part[0] = Part{forward ? from : mid, forward ? mid : to, limit, forward, sType, &m_half[0]};
            m_part[1] = Part{forward ? mid : from, forward ? to : mid, limit, forward, sType, &m_half[1]};
            m_helper.Post(&m_part[1], [](void* self, const void* part) {
                static_cast<const CByteInducer*>(self)->Gather(*static_cast<const Part*>(part));
            }, this);
            Gather(m_part[0]);
            m_helper.Finish();
            halves = 2;
        } else {
            Gather(Part{from, to, limit, forward, sType, &m_half[0]});
        }
        for (unsigned h = 0; h < halves; ++h) {
            const Gathered& g = m_half[h];
            const Induced* in = g.induced.data();
            if (forward) {
                for (uint32_t j = 0; j < g.inducedCount; ++j)
                    m_sa.Set(m_head[in[j] >> kByteShift]++, uint32_t(in[j] & kPositionMask));
            } else {
                for (uint32_t j = 0; j < g.inducedCount; ++j)
                    m_sa.Set(--m_tail[in[j] >> kByteShift], uint32_t(in[j] & kPositionMask));
            }
            for (uint32_t j = 0; j < g.lmsCount; ++j)
                m_sa.Set(m_n - 1 - m_collected++, g.lms[j]);
        }
    }

    void ScanForward()
    {
        std::memcpy(m_head, m_b.start, sizeof m_head);
        // The sentinel's predecessor, the last position, is L-type.
        m_sa.Set(m_head[m_t[m_n - 1]]++, m_n - 1);
        for (uint32_t c = 0; c < 256; ++c) {
            // L-type entries of bucket c (more may be added while
            // scanning): p is L-type, p - 1 is L-type when its byte is not
            // smaller.
            for (uint32_t i = m_b.start[c]; i < m_head[c];) {
                const uint32_t to = i + std::min(kChunk, m_head[c] - i);
                Chunk(i, to, c, true, false);
                i = to;
            }
            // LMS entries of bucket c: every predecessor is L-type with a
            // larger byte.
            for (uint32_t i = m_b.end[c] - m_b.countLms[c]; i < m_b.end[c];) {
                const uint32_t to = i + std::min(kChunk, m_b.end[c] - i);
                Chunk(i, to, 0, true, false);
                i = to;
            }
        }
    }

    void ScanBackward()
    {
        std::memcpy(m_tail, m_b.end, sizeof m_tail);
        for (uint32_t c = 256; c-- > 0;) {
            // S-type entries of bucket c, from the end (more may be added
            // below): p - 1 is S-type when its byte is not larger, else p
            // is an LMS position.
            for (uint32_t i = m_b.end[c]; i > m_tail[c];) {
                const uint32_t from = std::max(m_tail[c], i - std::min(i, kChunk));
                Chunk(from, i, c + 1, false, true);
                i = from;
            }
            // L-type entries of bucket c: S-type predecessors have a
            // smaller byte.
            const uint32_t lEnd = m_b.start[c] + m_b.countL[c];
            for (uint32_t i = lEnd; i > m_b.start[c];) {
                const uint32_t from = std::max(m_b.start[c], i - std::min(i, kChunk));
                Chunk(from, i, c, false, false);
                i = from;
            }
        }
    }

    const uint8_t* m_t;
    uint32_t m_n;
    Packed<W> m_sa;
    const ByteBuckets& m_b;
    uint32_t m_head[256];
    uint32_t m_tail[256];
    uint32_t m_collected = 0;
    Gathered m_half[2];
    Part m_part[2];
    CScanHelper m_helper;
};

template <int W, bool collectLms>
uint32_t InduceBytes(const uint8_t* t, uint32_t n, Packed<W> sa, const ByteBuckets& b, unsigned cores)
{
    return CByteInducer<W, collectLms>(t, n, sa, b, PartsFor(n, cores) > 1).Run();
}

// ---------------------------------------------------------------------------
// Recursive levels: text and array packed alike, all-ones marks empty slots.
// A level's text is the string of names its parent wrote (names < n/2 < the
// top bit), and the level keeps each position's type in the top bit of its
// entry, so one read gives both.

template <int W>
struct SymbolText {
    static constexpr uint32_t kS = (Packed<W>::kMask >> 1) + 1;
    Packed<W> t;

    uint32_t Raw(uint32_t i) const { return t.Get(i); }
    uint32_t Symbol(uint32_t i) const { return t.Get(i) & ~kS; }
    bool S(uint32_t i) const { return (t.Get(i) & kS) != 0; }
    void Prefetch(uint32_t i) const { t.Prefetch(i); }
};

template <int W>
void SortSymbols(Packed<W> t, uint32_t n, uint32_t k, Packed<W> sa, Packed<W> space,
                 size_t spaceEntries, unsigned cores);

// Substrings of a level text for naming. Equal symbols at equal places have
// equal types, so the raw entries compare as the symbols do.
template <int W>
struct SymbolSubstrings {
    SymbolText<W> t;

    bool Same(uint32_t p, uint32_t q, uint32_t len) const
    {
        for (uint32_t d = 0; d < len; ++d)
            if (t.Raw(p + d) != t.Raw(q + d))
                return false;
        return true;
    }
    void Prefetch(uint32_t p) const { t.Prefetch(p); }
};

// Calls visit(p) for every LMS position p in [from, to) of a typed level
// text, from the highest down (masks of 64 positions, as for bytes).
template <int W, typename Visit>
inline void ForEachSymbolLmsDownIn(SymbolText<W> t, uint32_t from, uint32_t to, Visit&& visit)
{
    constexpr uint32_t kS = SymbolText<W>::kS;
    const uint32_t low = std::max(from, 1u);
    if (to <= low)
        return;
    // Bit k of a block's mask: position top - k is an LMS position.
    uint32_t s = (t.Raw(to - 1) & kS) != 0;  // type of the position above
    for (uint32_t top = to - 1; top >= low;) {
        const uint32_t count = std::min<uint32_t>(64, top - low + 1);
        uint64_t mask = 0;
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t before = (t.Raw(top - k - 1) & kS) != 0;
            mask |= uint64_t(s & (before ^ 1)) << k;
            s = before;
        }
        for (; mask != 0; mask &= mask - 1)
            visit(top - uint32_t(__builtin_ctzll(mask)));
        if (top < low + count)
            break;
        top -= count;
    }
}

template <int W>
class SymbolBuckets {
public:
    // The counters take k entries of `space` (2k when it has room for the
    // symbol counts as well, which spares a count over the text each time
    // they are reset), else memory of their own.
    SymbolBuckets(SymbolText<W> t, uint32_t n, uint32_t k, Packed<W> space, size_t spaceEntries)
        : m_t(t), m_n(n), m_k(k), m_array{space.base}, m_counts{space.base}
    {
        if (size_t(k) * 2 <= spaceEntries) {
            m_counts = space.Sub(k);
            m_haveCounts = true;
        } else if (k > spaceEntries) {
            m_own.reset(new uint8_t[size_t(k) * W + 1]);
            m_array = Packed<W>{m_own.get()};
        }
        if (m_haveCounts)
            Count(m_counts);
    }
    // Sets the counters to the first slot (ends = false) or one past the
    // last slot (ends = true) of each bucket.
    void Fill(bool ends)
    {
        if (!m_haveCounts)
            Count(m_array);
        const Packed<W> counts = m_haveCounts ? m_counts : m_array;
        uint32_t sum = 0;
        for (uint32_t c = 0; c < m_k; ++c) {
            const uint32_t count = counts.Get(c);
            m_array.Set(c, ends ? sum + count : sum);
            sum += count;
        }
    }
    uint32_t TakeHead(uint32_t c)
    {
        const uint32_t v = m_array.Get(c);
        m_array.Set(c, v + 1);
        return v;
    }
    uint32_t TakeTail(uint32_t c)
    {
        const uint32_t v = m_array.Get(c) - 1;
        m_array.Set(c, v);
        return v;
    }
    void Prefetch(uint32_t c) const { m_array.Prefetch(c); }
    // The space was lent to the next level, which may have overwritten it.
    void Recount()
    {
        if (m_haveCounts)
            Count(m_counts);
    }

    // Moves the sorted LMS suffixes in sa[0..m) to the ends of their
    // buckets, every other slot empty. They come grouped by symbol, so
    // with the counts at hand this is one block move per symbol.
    void PlaceSortedLms(Packed<W> sa, uint32_t m)
    {
        constexpr uint32_t kEmpty = Packed<W>::kMask;
        if (!m_haveCounts) {
            std::memset(sa.base + size_t(m) * W, 0xFF, size_t(m_n - m) * W);  // empty
            Fill(true);
            for (uint32_t i = m; i-- > 0;) {
                const uint32_t p = sa.Get(i);
                sa.Set(i, kEmpty);
                sa.Set(TakeTail(m_t.Symbol(p)), p);
            }
            return;
        }
        std::memset(m_array.base, 0, size_t(m_k) * W);
        ForEachSymbolLmsDownIn(m_t, 0, m_n, [&](uint32_t p) {
            const uint32_t c = m_t.Symbol(p);
            m_array.Set(c, m_array.Get(c) + 1);
        });
        // Groups move up (a group's source starts at or below the start of
        // its bucket), the highest first; the empty marks go below each
        // moved group, above every source still to move.
        uint32_t sourceEnd = m;
        uint32_t bucketEnd = m_n;
        for (uint32_t c = m_k; c-- > 0;) {
            const uint32_t lms = m_array.Get(c);
            const uint32_t bucketStart = bucketEnd - m_counts.Get(c);
            const uint32_t to = bucketEnd - lms;
            const uint32_t from = sourceEnd - lms;
            if (lms > 0 && to != from)
                std::memmove(sa.base + size_t(to) * W, sa.base + size_t(from) * W, size_t(lms) * W);
            std::memset(sa.base + size_t(bucketStart) * W, 0xFF, size_t(to - bucketStart) * W);  // empty
            sourceEnd = from;
            bucketEnd = bucketStart;
        }
    }

private:
    void Count(Packed<W> counts) const
    {
        std::memset(counts.base, 0, size_t(m_k) * W);
        for (uint32_t i = 0; i < m_n; ++i) {
            const uint32_t c = m_t.Symbol(i);
            counts.Set(c, counts.Get(c) + 1);
        }
    }

    SymbolText<W> m_t;
    uint32_t m_n;
    uint32_t m_k;
    Packed<W> m_array;
    Packed<W> m_counts;
    bool m_haveCounts = false;
    std::unique_ptr<uint8_t[]> m_own;
};

// The two scans. With collectLms, the LMS entries met by the backward scan
// are also moved, in that order, to the end of the array (see InduceBytes);
// returns their number.
template <int W, bool collectLms>
uint32_t InduceSymbols(SymbolText<W> t, uint32_t n, Packed<W> sa, SymbolBuckets<W>& buckets)
{
    constexpr uint32_t kEmpty = Packed<W>::kMask;
    constexpr uint32_t kS = SymbolText<W>::kS;
    constexpr uint32_t kAhead = 16;
    buckets.Fill(false);
    sa.Set(buckets.TakeHead(t.Symbol(n - 1)), n - 1);
    for (uint32_t i = 0; i < n; ++i) {
        if (i + 2 * kAhead < n) {
            const uint32_t q = sa.Get(i + 2 * kAhead);
            if (q != kEmpty && q > 0)
                t.Prefetch(q - 1);
        }
        if (i + kAhead < n) {
            const uint32_t q = sa.Get(i + kAhead);
            if (q != kEmpty && q > 0)
                buckets.Prefetch(t.Symbol(q - 1));
        }
        const uint32_t p = sa.Get(i);
        if (p != kEmpty && p > 0) {
            const uint32_t v = t.Raw(p - 1);
            if (!(v & kS))
                sa.Set(buckets.TakeHead(v), p - 1);
        }
    }
    buckets.Fill(true);
    uint32_t collected = 0;
    for (uint32_t i = n; i-- > 0;) {
        if (i >= 2 * kAhead) {
            const uint32_t q = sa.Get(i - 2 * kAhead);
            if (q != kEmpty && q > 0)
                t.Prefetch(q - 1);
        }
        if (i >= kAhead) {
            const uint32_t q = sa.Get(i - kAhead);
            if (q != kEmpty && q > 0)
                buckets.Prefetch(t.Symbol(q - 1));
        }
        const uint32_t p = sa.Get(i);
        if (p != kEmpty && p > 0) {
            const uint32_t v = t.Raw(p - 1);
            if (v & kS)
                sa.Set(buckets.TakeTail(v & ~kS), p - 1);
            else if (collectLms && t.S(p))
                sa.Set(n - 1 - collected++, p);
        }
    }
    return collected;
}

// Names the sorted LMS substrings in sa[0..m): equal names for equal
// substrings, counted from 1, stored at sa[m + p / 2], where their lengths
// were put before. Half-open substrings (up to, without, the next LMS
// position) are compared; the last one, which runs into the sentinel, is
// unique (it sorts first among those of its bytes). Equality is decided
// between neighbours in parallel, then the names are counted out. Returns
// the number of names.
template <int W, typename Substrings>
uint32_t NameSubstrings(Packed<W> sa, uint32_t n, uint32_t m, unsigned cores, const Substrings& text)
{
    const unsigned parts = PartsFor(m, cores);
    // One bit per sorted entry: differs from the entry before. Parts start
    // at multiples of 64, so no two threads share a word.
    std::vector<uint64_t> differs(size_t(m) / 64 + 1, 0);
    std::vector<uint32_t> partNames(parts, 0);
    SortParallel(parts, [&](unsigned j) {
        constexpr uint32_t kAhead = 16;
        const uint32_t from = PartStart(m, parts, j, 64);
        const uint32_t to = PartStart(m, parts, j + 1, 64);
        uint32_t q = from == 0 ? n : sa.Get(from - 1);
        uint32_t qlen = from == 0 ? 0 : sa.Get(m + q / 2);
        uint32_t count = 0;
        for (uint32_t i = from; i < to; ++i) {
            if (i + kAhead < to) {
                const uint32_t ahead = sa.Get(i + kAhead);
                sa.Prefetch(m + ahead / 2);
                text.Prefetch(ahead);
            }
            const uint32_t p = sa.Get(i);
            const uint32_t plen = sa.Get(m + p / 2);
            const bool same = q < n && plen == qlen && uint64_t(p) + plen < n &&
                              uint64_t(q) + plen < n && text.Same(p, q, plen);
            if (!same) {
                differs[i / 64] |= uint64_t(1) << (i % 64);
                ++count;
            }
            q = p;
            qlen = plen;
        }
        partNames[j] = count;
    });
    uint32_t total = 0;
    for (unsigned j = 0; j < parts; ++j) {
        const uint32_t count = partNames[j];
        partNames[j] = total;
        total += count;
    }
    SortParallel(parts, [&](unsigned j) {
        const uint32_t from = PartStart(m, parts, j, 64);
        const uint32_t to = PartStart(m, parts, j + 1, 64);
        uint32_t name = partNames[j];
        for (uint32_t i = from; i < to; ++i) {
            name += uint32_t(differs[i / 64] >> (i % 64)) & 1;
            sa.Set(m + sa.GetExact(i) / 2, name);
        }
    });
    return total;
}

// The reduction shared by both levels, after the first scans put the LMS
// positions in sa[0..m) in the order of their LMS substrings: named, their
// names moved in text order to the end, sorted, and mapped back to sorted
// LMS positions in sa[0..m). lms describes the parts of the text;
// forEachLmsDownIn(from, to, visit) lists the LMS positions in [from, to)
// from the highest down. Returns whether `space` was lent to the next level
// (which may have overwritten it).
template <int W, typename ForEachDownIn, typename Substrings>
bool SortLms(Packed<W> sa, uint32_t n, uint32_t m, Packed<W> space, size_t spaceEntries,
             unsigned cores, const LmsParts& lms, ForEachDownIn&& forEachLmsDownIn, const Substrings& text)
{
    // Lengths up to the next LMS position (or the end).
    SortParallel(lms.Size(), [&](unsigned j) {
        uint32_t next = lms.NextAfter(j, n);
        forEachLmsDownIn(lms.bound[j], lms.bound[j + 1], [&](uint32_t p) {
            sa.Set(m + p / 2, next - p);
            next = p;
        });
    });
    const uint32_t names = NameSubstrings(sa, n, m, cores, text);
    // Names in text order to sa[n - m, n). The slot read is never below
    // the one written, and slots of lower positions are not yet read, in
    // this order only: one thread.
    uint32_t w = n;
    forEachLmsDownIn(0, n, [&](uint32_t p) { sa.Set(--w, sa.Get(m + p / 2) - 1); });
    const Packed<W> reduced = sa.Sub(n - m);
    bool lent = false;
    if (names < m) {
        // The free middle of the array, or the space given to this level,
        // whichever is larger, holds the next level's counters.
        const size_t middle = size_t(n) - 2 * size_t(m);
        lent = middle < spaceEntries;
        if (!lent)
            SortSymbols<W>(reduced, m, names, sa, sa.Sub(m), middle, cores);
        else
            SortSymbols<W>(reduced, m, names, sa, space, spaceEntries, cores);
    } else {
        for (uint32_t i = 0; i < m; ++i)
            sa.Set(reduced.Get(i), i);
    }
    // Positions of the LMS suffixes in text order, then sorted.
    SortParallel(lms.Size(), [&](unsigned j) {
        uint32_t at = lms.Before(j) + lms.count[j];
        forEachLmsDownIn(lms.bound[j], lms.bound[j + 1], [&](uint32_t p) { reduced.Set(--at, p); });
    });
    const unsigned parts = PartsFor(m, cores);
    SortParallel(parts, [&](unsigned j) {
        constexpr uint32_t kAhead = 16;
        const uint32_t to = PartStart(m, parts, j + 1);
        for (uint32_t i = PartStart(m, parts, j); i < to; ++i) {
            if (i + kAhead < to)
                reduced.Prefetch(sa.GetExact(i + kAhead));
            sa.Set(i, reduced.Get(sa.GetExact(i)));
        }
    });
    return lent;
}

// Puts each position's type into the top bit of its entry (the last
// position is L-type) and returns the number of LMS positions. Parts of the
// text run on their own threads: the type of each part's last position is
// found first, from the first different symbol after it, so that no thread
// reads an entry another one writes.
template <int W>
uint32_t MarkTypes(Packed<W> text, uint32_t n, unsigned cores)
{
    constexpr uint32_t kS = SymbolText<W>::kS;
    const unsigned parts = PartsFor(n, cores);
    std::vector<uint32_t> lastS(parts, 0);
    std::vector<uint32_t> lms(parts, 0);
    SortParallel(parts, [&](unsigned j) {
        const uint32_t last = PartStart(n, parts, j + 1) - 1;
        const uint32_t c = text.Get(last);
        uint32_t after = last + 1;
        while (after < n && text.Get(after) == c)
            ++after;
        lastS[j] = after < n && c < text.Get(after);
    });
    SortParallel(parts, [&](unsigned j) {
        const uint32_t from = PartStart(n, parts, j);
        const uint32_t to = PartStart(n, parts, j + 1);
        uint32_t next = text.GetExact(to - 1);  // symbol at i + 1
        uint32_t s = lastS[j];                   // type of i + 1
        text.Set(to - 1, next | (s ? kS : 0));
        uint32_t count = 0;
        for (uint32_t i = to - 1; i-- > from;) {
            const uint32_t a = text.GetExact(i);
            const uint32_t si = uint32_t(a < next) | (uint32_t(a == next) & s);
            text.Set(i, a | (si ? kS : 0));
            count += s & (si ^ 1);  // i + 1 is an LMS position
            next = a;
            s = si;
        }
        if (from > 0)
            count += s & (lastS[j - 1] ^ 1);
        lms[j] = count;
    });
    uint32_t m = 0;
    for (uint32_t count : lms)
        m += count;
    return m;
}

template <int W>
void SortSymbols(Packed<W> text, uint32_t n, uint32_t k, Packed<W> sa, Packed<W> space,
                 size_t spaceEntries, unsigned cores)
{
    if (n == 1) {
        sa.Set(0, 0);
        return;
    }
    const SymbolText<W> t{text};
    const uint32_t m = MarkTypes(text, n, cores);
    SymbolBuckets<W> buckets(t, n, k, space, spaceEntries);

    auto forEachLmsDownIn = [&](uint32_t from, uint32_t to, auto&& visit) {
        ForEachSymbolLmsDownIn(t, from, to, visit);
    };
    if (m > 0) {
        LmsParts lms(n, PartsFor(n, cores));
        SortParallel(lms.Size(), [&](unsigned j) {
            forEachLmsDownIn(lms.bound[j], lms.bound[j + 1], [&](uint32_t p) {
                ++lms.count[j];
                lms.first[j] = p;
            });
        });
        std::memset(sa.base, 0xFF, size_t(n) * W);  // all empty
        buckets.Fill(true);
        forEachLmsDownIn(0, n, [&](uint32_t p) { sa.Set(buckets.TakeTail(t.Symbol(p)), p); });
        InduceSymbols<W, true>(t, n, sa, buckets);
        for (uint32_t i = 0; i < m; ++i)
            sa.Set(i, sa.Get(n - m + i));
        // The counts stay in this level's space unless the next level had
        // it (the middle of this level's array is not part of it).
        if (SortLms<W>(sa, n, m, space, spaceEntries, cores, lms, forEachLmsDownIn, SymbolSubstrings<W>{t}))
            buckets.Recount();
    }
    buckets.PlaceSortedLms(sa, m);
    InduceSymbols<W, false>(t, n, sa, buckets);
}

template <int W>
void SortBytes(const uint8_t* t, uint32_t n, Packed<W> sa, unsigned cores)
{
    if (n == 0)
        return;
    if (n == 1) {
        sa.Set(0, 0);
        return;
    }
    LmsParts lms(n, PartsFor(n, cores));
    std::vector<ByteCounts> counts(lms.Size());
    SortParallel(lms.Size(), [&](unsigned j) { CountBytePart(t, n, lms, j, counts[j]); });
    ByteBuckets b{};
    uint32_t m = 0;
    uint32_t sizes[256] = {};
    for (unsigned j = 0; j < lms.Size(); ++j) {
        for (int c = 0; c < 256; ++c) {
            sizes[c] += counts[j].count[c];
            b.countL[c] += counts[j].countL[c];
            b.countLms[c] += counts[j].countLms[c];
        }
        m += lms.count[j];
    }
    uint32_t sum = 0;
    for (int c = 0; c < 256; ++c) {
        b.start[c] = sum;
        sum += sizes[c];
        b.end[c] = sum;
    }
    auto forEachLmsDownIn = [&](uint32_t from, uint32_t to, auto&& visit) {
        ForEachLmsDownIn(t, n, from, to, visit);
    };
    if (m > 0) {
        // LMS positions at the ends of their buckets, in any order: each
        // part fills its own share of every bucket's LMS slots.
        std::vector<std::array<uint32_t, 256>> tails(lms.Size());
        uint32_t tail[256];
        std::memcpy(tail, b.end, sizeof tail);
        for (unsigned j = lms.Size(); j-- > 0;)
            for (int c = 0; c < 256; ++c) {
                tails[j][c] = tail[c];
                tail[c] -= counts[j].countLms[c];
            }
        SortParallel(lms.Size(), [&](unsigned j) {
            forEachLmsDownIn(lms.bound[j], lms.bound[j + 1],
                             [&](uint32_t p) { sa.Set(--tails[j][t[p]], p); });
        });
        InduceBytes<W, true>(t, n, sa, b, cores);
        // The LMS positions, collected from the end down (the largest at
        // the end), to the front.
        const unsigned parts = PartsFor(m, cores);
        SortParallel(parts, [&](unsigned j) {
            const uint32_t to = PartStart(m, parts, j + 1);
            for (uint32_t i = PartStart(m, parts, j); i < to; ++i)
                sa.Set(i, sa.Get(n - m + i));
        });
        SortLms<W>(sa, n, m, sa, 0, cores, lms, forEachLmsDownIn, ByteSubstrings{t, n});
        // The sorted LMS suffixes come grouped by first byte: one block
        // move per byte puts them at the ends of their buckets (groups move
        // up, the highest first). Other slots need no clearing.
        uint32_t sourceEnd = m;
        for (int c = 255; c >= 0; --c) {
            const uint32_t count = b.countLms[c];
            const uint32_t to = b.end[c] - count;
            const uint32_t from = sourceEnd - count;
            if (count > 0 && to != from)
                std::memmove(sa.base + size_t(to) * W, sa.base + size_t(from) * W, size_t(count) * W);
            sourceEnd = from;
        }
    }
    InduceBytes<W, false>(t, n, sa, b, cores);
}

}  // namespace

void SortSuffixesPacked(const uint8_t* text, uint32_t n, uint8_t* out, int width, unsigned threads)
{
    const unsigned cores = threads > 0 ? threads : std::min(UsableCores(), 8u);
    if (width == 3)
        SortBytes(text, n, Packed<3>{out}, cores);
    else
        SortBytes(text, n, Packed<4>{out}, cores);
}

}  // namespace bsdiff
