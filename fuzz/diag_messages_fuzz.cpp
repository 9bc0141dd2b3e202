// fuzz-lib: device_nvm
// The diagnostics master's datagrams through the client's reassembly: the
// input is a run of datagrams, each led by its 16-bit length. Every message
// handed on must be whole: 16 to 4096 bytes, as long as its length word.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "device/nvm/diag_reassembly.h"
#include "device/platform/log.h"
#include "fuzz/fuzz_check.h"

namespace {

size_t g_dispatched = 0;

void check(const uint8_t* message, size_t length)
{
    Check(length >= 16 && length <= 4096);
    Check((message[0] | message[1] << 8) == length);
    g_dispatched += length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    set_log_level(0);
    DiagReassembler rx(check);
    g_dispatched = 0;
    size_t fed = 0;
    while (size >= 2) {
        size_t datagram = std::min<size_t>(data[0] | data[1] << 8, size - 2);
        data += 2;
        size -= 2;
        size_t fits = std::min(datagram, rx.roomLeft());
        memcpy(rx.room(), data, fits);
        rx.received(fits, datagram > fits);
        fed += fits;
        data += datagram;
        size -= datagram;
    }
    Check(g_dispatched <= fed);
    return 0;
}
