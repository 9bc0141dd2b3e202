#pragma once
// The key ring's layout in its caller's buffer, and the checks every
// operation on a ring shares. Positions inside a ring are offsets from its
// start, in memory and in an image alike; they are always worked out from
// the ring's counts, never taken from the buffer.

#include <cstdint>
#include <optional>

#include "device/orvsec/orvsec.h"
#include "imagetools/base/little_endian.h"

namespace orvsec {

inline constexpr uint32_t kRingMarker = 0x8D1A94C6;
inline constexpr uint32_t kAesRunning = 0xA82D05B3;
inline constexpr uint32_t kFirstUserKey = 0x80000000;
inline constexpr uint32_t kInternalKeyType = 5;
inline constexpr uint32_t kKeyDataSize = 64;
inline constexpr uint32_t kEntrySize = 16;
inline constexpr uint32_t kRingHeaderSize = 248;

// Word offsets of the ring's header.
inline constexpr uint32_t kRingLength = 0;
inline constexpr uint32_t kRingHash = 4;
inline constexpr uint32_t kRingMarkerField = 36;
inline constexpr uint32_t kRingNextInternal = 40;
inline constexpr uint32_t kRingInternalCount = 44;
inline constexpr uint32_t kRingInternal1At = 48;
inline constexpr uint32_t kRingInternal2At = 52;
inline constexpr uint32_t kRingNextUser = 56;
inline constexpr uint32_t kRingUsedA = 64;
inline constexpr uint32_t kRingUsedB = 68;
inline constexpr uint32_t kRingFreeA = 72;
inline constexpr uint32_t kRingFreeB = 76;
inline constexpr uint32_t kRingTableAAt = 80;
inline constexpr uint32_t kRingTableBAt = 84;
inline constexpr uint32_t kRingInternal1 = 88;
inline constexpr uint32_t kRingInternal2 = 104;
inline constexpr uint32_t kRingInternal1Data = 120;
inline constexpr uint32_t kRingInternal2Data = 184;

// Offsets inside one entry.
inline constexpr uint32_t kEntryNumber = 0;
inline constexpr uint32_t kEntryType = 4;
inline constexpr uint32_t kEntryLength = 8;
inline constexpr uint32_t kEntryData = 12;

static_assert(sizeof(OrvsecKeyEntry) == kEntrySize, "a key entry is four words");
static_assert(sizeof(OrvsecAesContext) == 8, "an AES context is two words");
static_assert(kRingInternal2Data + kKeyDataSize == kRingHeaderSize, "the tables follow the internal keys");

constexpr uint64_t ringSize(uint64_t a, uint64_t b)
{
    return (a + b) * (kEntrySize + kKeyDataSize) + kRingHeaderSize;
}
static_assert(ringSize(2, 0) == 408);
static_assert(ringSize(1, 0) == 328);

struct RingLayout {
    uint32_t a = 0, b = 0;
    uint32_t size = 0;
    uint32_t tableA = 0, dataA = 0, tableB = 0, dataB = 0;

    uint32_t slots() const { return a + b; }
    // Entry and data of slot i of both tables together (table A first).
    uint32_t entry(uint32_t i) const { return i < a ? tableA + i * kEntrySize : tableB + (i - a) * kEntrySize; }
    uint32_t data(uint32_t i) const { return i < a ? dataA + i * kKeyDataSize : dataB + (i - a) * kKeyDataSize; }
};

// The layout of a ring of a and b slots; nothing when it does not fit in
// 32 bits.
inline std::optional<RingLayout> ringLayout(uint64_t a, uint64_t b)
{
    uint64_t size = ringSize(a, b);
    if (size > UINT32_MAX)
        return std::nullopt;
    RingLayout l;
    l.a = static_cast<uint32_t>(a);
    l.b = static_cast<uint32_t>(b);
    l.size = static_cast<uint32_t>(size);
    l.tableA = kRingHeaderSize;
    l.dataA = l.tableA + l.a * kEntrySize;
    l.tableB = l.dataA + l.a * kKeyDataSize;
    l.dataB = l.tableB + l.b * kEntrySize;
    return l;
}

inline uint32_t get32(const void* base, uint32_t offset)
{
    return le::Get32(static_cast<const uint8_t*>(base) + offset);
}

inline void put32(void* base, uint32_t offset, uint32_t value)
{
    le::Put32(static_cast<uint8_t*>(base) + offset, value);
}

// The layout of a complete ring (marker set, length agreeing with its
// counts); nothing for anything else.
inline std::optional<RingLayout> validRing(const void* ring)
{
    if (!ring || get32(ring, kRingMarkerField) != kRingMarker)
        return std::nullopt;
    auto l = ringLayout(uint64_t(get32(ring, kRingUsedA)) + get32(ring, kRingFreeA),
                        uint64_t(get32(ring, kRingUsedB)) + get32(ring, kRingFreeB));
    if (!l || l->size != get32(ring, kRingLength))
        return std::nullopt;
    return l;
}

// Writes every position field of the ring from its layout.
void writeRingPositions(void* ring, const RingLayout& l);

// The slot holding key number n (table A, then table B); -1 when none.
// With tableAOnly the search stops after table A.
int64_t findKey(const void* ring, const RingLayout& l, uint32_t n, bool tableAOnly = false);

// Key number n in a complete ring: 0 with its ring's layout and its slot,
// -65520 for a null ring, -65529 for no complete ring, -65531 for no such
// key.
int lookupKey(const void* ring, uint32_t n, RingLayout& layout, uint32_t& slot, bool tableAOnly = false);

// A password record as the API takes it: -65520 for a null record or a
// length without text, -65524 for length 0.
int checkPasswordInfo(const OrvsecPasswordInfo* p);

// Checks the endorsement key that `key` names in `ring` (an internal-type
// key whose data the key password opens).
int checkEndorsementKey(const OrvsecKeyInfo* key, const void* ring);

}  // namespace orvsec
