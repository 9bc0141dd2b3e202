// fuzz-lib: download_linux
// Arbitrary bytes as orvlink_usb_ids.txt: the reader either refuses the file
// with a line naming it, or gives at most its row limit of ids in range.
#include "download/linux/usb_id_file.h"

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FuzzMemoryFile file("usb_id_file");
    file.Fill(data, size);
    std::vector<OrvlinkUsbId> rows;
    std::string error;
    bool found = false;
    if (!ReadOrvlinkUsbIdFile(file.path, rows, error, found)) {
        Check(error.rfind(file.path, 0) == 0);
        return 0;
    }
    Check(found);
    Check(rows.size() <= kMaxOrvlinkUsbIdRows);
    for (const OrvlinkUsbId& row : rows) {
        Check(row.vendorId > 0 && row.vendorId <= 0xFFFF);
        Check(row.productId >= 0 && row.productId <= 0xFFFF);
        Check(row.interfaceNumber >= -1 && row.interfaceNumber <= 0xFFFF);
    }
    return 0;
}
