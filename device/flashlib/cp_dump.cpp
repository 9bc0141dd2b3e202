/*
 * Saves the contents of a ring of 2048-byte slots to a file behind a 28-byte header. create_sdlddr
 * takes the write pointer and two further words from a mapped control block, works out which slots
 * to read and maps the ring; collectSlots then appends the payload of each usable slot. The file
 * is assembled in memory and handed over in one call, so a failure before that leaves the path
 * untouched. The result is 0 for a written file and also for an empty ring, which writes none;
 * failures give -1.
 */
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "device/flashlib/cp_image.h"
#include "device/flashlib/flash_io.h"
#include "device/platform/clock.h"
#include "imagetools/base/little_endian.h"

namespace {

constexpr uint32_t kSlot = 2048;
// The length word does not count itself, so at most 2044 bytes can follow it in a slot.
constexpr uint32_t kMaxLength = kSlot - 4;

// The dump file starts with this header (words in the device's order).
struct SdlHeader {
    uint32_t version;  // 1
    uint32_t kind;     // 2
    uint32_t control40;
    uint32_t control44;
    uint32_t seconds_low;
    uint32_t seconds_high;
    uint32_t microseconds;
};
static_assert(sizeof(SdlHeader) == 28);

void cpdump(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void cpdump(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::vfprintf(stderr, fmt, args);
    va_end(args);
}

// The slots of the ring from the one after the write pointer up to the
// write pointer, as the dump file carries them.
void collectSlots(const uint8_t* ring, uint32_t slots, uint32_t rptr, uint32_t total, std::vector<uint8_t>& out)
{
    uint32_t k = 0;
    // Drops slots from the oldest on while their 16-bit word at offset 4 is 1. The first slot with
    // another value ends this, and later slots with a 1 are kept.
    for (; k < total; ++k) {
        const uint8_t* slot = ring + size_t((rptr + k) % slots) * kSlot;
        if (le::Get16(slot + 4) != 1)
            break;
        cpdump("cpdump: skip first split packet\n");
    }
    for (; k < total; ++k) {
        const uint32_t index = (rptr + k) % slots;
        const uint8_t* slot = ring + size_t(index) * kSlot;
        const uint32_t length = le::Get32(slot);
        if (length > kMaxLength) {
            cpdump("cpdump: invalid length %u in slot %u\n", length, index);
            continue;
        }
        // The length includes the eight bytes at offsets 4 to 11. With 8 or less there is no
        // payload, and the unsigned length - 8 below would wrap for smaller values.
        if (length <= 8) {
            cpdump("cpdump: invalid length %u\n", length);
            continue;
        }
        if (le::Get16(slot + 6) == 0) {
            cpdump("cpdump: length is 0\n");
            continue;
        }
        if (le::Get32(slot + 8) != 0) {
            cpdump("cpdump: skip control packet\n");
            continue;
        }
        // At the largest length, 2044, this copies 2036 bytes from offset 12 and ends exactly at
        // the slot's end.
        out.insert(out.end(), slot + 12, slot + 12 + (length - 8));
    }
}

}  // namespace

extern "C" int create_sdlddr(const char* path)
{
    const CpLoadTable* table = cp_current_load_table();
    if (!table || !path)
        return -1;
    // diag_ring_end is the address of the last word, hence the 4. A start of 0x1000 and an end of
    // 0x8FFC give 0x8000 bytes, or 16 slots. Signed arithmetic turns an end before the start into
    // zero slots.
    const int64_t size = int64_t(table->diag_ring_end) + 4 - int64_t(table->diag_ring_start);
    const uint32_t slots = size > 0 ? static_cast<uint32_t>(size / kSlot) : 0;
    const uint8_t* control = static_cast<const uint8_t*>(cp_mmap(table->diag_control, kSlot));
    if (!control)
        return -1;
    const uint32_t wptr = le::Get32(control + 16);
    const uint32_t control40 = le::Get32(control + 40);
    const uint32_t control44 = le::Get32(control + 44);
    cp_munmap(const_cast<uint8_t*>(control), kSlot);
    if (slots > 0 && wptr >= slots) {
        cpdump("cpdump: cp_wptr %u out of range, total slots %u\n", wptr, slots);
        return -1;
    }
    // The slot after the write pointer is the oldest. With 16 slots and wptr 15, rptr is 0 and
    // total 15: the slot at wptr itself is left out. The total is 0 only when the ring has fewer
    // than two slots.
    const uint32_t rptr = slots > 0 ? (wptr + 1) % slots : 0;
    const uint32_t total = slots > 0 ? (wptr + slots - rptr) % slots : 0;
    cpdump("cpdump: cp_wptr %d, ap_rptr %d, total_cnt %d\n", static_cast<int>(wptr), static_cast<int>(rptr),
           static_cast<int>(total));
    if (total == 0) {
        cpdump("cpdump: diag buffer is empty\n");
        return 0;
    }
    const size_t ringBytes = size_t(slots) * kSlot;
    const uint8_t* ring = static_cast<const uint8_t*>(cp_mmap(table->diag_ring_start, ringBytes));
    if (!ring)
        return -1;
    const int64_t now = dev_clock_wall_ns();
    const uint64_t seconds = static_cast<uint64_t>(now / 1000000000);
    // The wall time is split into seconds, as two 32-bit halves, and microseconds: 1500000000 ns
    // become 1 and 500000.
    const SdlHeader header{1,
                           2,
                           control40,
                           control44,
                           static_cast<uint32_t>(seconds),
                           static_cast<uint32_t>(seconds >> 32),
                           static_cast<uint32_t>((now % 1000000000) / 1000)};
    std::vector<uint8_t> out(sizeof header);
    std::memcpy(out.data(), &header, sizeof header);
    collectSlots(ring, slots, rptr, total, out);
    cp_munmap(const_cast<uint8_t*>(ring), ringBytes);
    const int written = flashlib::replaceFile(path, out.data(), out.size(), 0644);
    if (written == flashlib::kReplaceOpenFailed) {
        cpdump("cpdump: open %s error %d(%s)\n", path, errno, strerror(errno));
        return -1;
    }
    if (written != 0) {
        cpdump("cpdump: %s: write error %d(%s)\n", path, errno, strerror(errno));
        return -1;
    }
    return 0;
}
