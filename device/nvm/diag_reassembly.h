#pragma once
/* Reassembly of the diagnostics master's messages: datagrams are received
 * behind the bytes already held, and every whole message (its length is
 * the 16-bit word at its start) is handed on in order. */

#include <cstddef>
#include <cstdint>
#include <vector>

class DiagReassembler {
public:
    using Dispatch = void (*)(const uint8_t* message, size_t length);
    explicit DiagReassembler(Dispatch dispatch);

    // Where the next datagram goes, and how much fits.
    uint8_t* room() { return m_buffer.data() + m_held; }
    size_t roomLeft() const { return m_buffer.size() - m_held; }
    // `got` bytes arrived at room(); `lost` when the datagram was longer
    // than the room and its rest is gone.
    void received(size_t got, bool lost);

private:
    size_t wordAt(size_t offset) const { return m_buffer[offset] | (m_buffer[offset + 1] << 8); }
    Dispatch m_dispatch;
    std::vector<uint8_t> m_buffer;
    size_t m_held = 0;
};
