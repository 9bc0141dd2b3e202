// Reassembly of the diagnostics master's messages.
#include "device/nvm/diag_reassembly.h"

#include <string.h>

#include <algorithm>

#include "device/flashlib/flash_log.h"
#include "device/nvm/diag_client.h"

DiagReassembler::DiagReassembler(Dispatch dispatch) : m_dispatch(dispatch), m_buffer(kDiagRxBufferSize) {}

void DiagReassembler::received(size_t got, bool lost)
{
    m_held += std::min(got, roomLeft());
    if (m_held >= sizeof(DiagMasterHeader)) {
        size_t expected = wordAt(0);
        FLASH_LOGD("diagCommSetChunk total_expect:%u total_recv:%u current:%u", static_cast<unsigned>(expected),
                   static_cast<unsigned>(std::min(expected, m_held)), static_cast<unsigned>(got));
    }
    while (m_held >= sizeof(DiagMasterHeader)) {
        size_t expected = wordAt(0);
        // A length outside 16..4096 is no message of the master's and
        // cannot be held; nothing tells where the next one starts, so
        // what is held goes.
        if (expected < sizeof(DiagMasterHeader) || expected > m_buffer.size()) {
            FLASH_LOGE("DIAG message length %u out of range, %u bytes dropped", static_cast<unsigned>(expected),
                       static_cast<unsigned>(m_held));
            m_held = 0;
            return;
        }
        if (m_held < expected)
            break;
        m_dispatch(m_buffer.data(), expected);
        memmove(m_buffer.data(), m_buffer.data() + expected, m_held - expected);
        m_held -= expected;
    }
    if (lost && m_held) {
        // The datagram was cut at the end of the buffer: what is left of
        // it cannot be completed.
        FLASH_LOGE("DIAG datagram larger than the receive buffer, %u bytes dropped", static_cast<unsigned>(m_held));
        m_held = 0;
    }
}
