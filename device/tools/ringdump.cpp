#include "device/tools/ringdump.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "device/platform/devroot.h"
#include "imagetools/base/staged_file.h"

namespace ringdump {

int run(int argc, const char* const argv[])
{
    std::puts("MIPSRAM buffer extraction started.");
    if (argc != 2 || std::strcmp(argv[1], "--help") == 0) {
        std::puts("use: ./ringdump [path]");
        std::puts("exiting.");
        return -1;
    }
    int fd = open(devroot_path("/dev/mipsram").c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::puts("ERROR: failed to open /dev/mipsram");
        return -1;
    }
    void* buffer = mmap(nullptr, kBufferSize, PROT_READ, MAP_SHARED, fd, 0);
    if (buffer == MAP_FAILED) {
        std::puts("ERROR: mmap failed");
        close(fd);
        return -1;
    }
    auto undo = [&] {
        munmap(buffer, kBufferSize);
        close(fd);
    };
    // The folder is a prefix: "/tmp/" gives "/tmp/ap_mipsram.bin", "/tmp"
    // gives "/tmpap_mipsram.bin".
    std::string name;
    try {
        name = std::string(argv[1]) + "ap_mipsram.bin";
    } catch (const std::bad_alloc&) {
        std::puts("ERROR: failed memmory allocation. exiting.");
        undo();
        return -1;
    }
    // Written beside its name and renamed into place: a failed copy never
    // leaves half a buffer behind, and a link planted under the name (in
    // "/tmp", say) is replaced, never followed.
    CStagedFile out;
    if (!out.Open(name)) {
        std::puts("ERROR: failed opening file");
        undo();
        return -1;
    }
    bool written = out.Write(buffer, kBufferSize) && out.Commit();
    std::puts(written ? "mipsram buffer written to file!" : "ERROR: not all buffer written to file");
    std::puts("exiting.");
    out.Discard();
    undo();
    if (!written)
        std::puts("ERROR: failed to run mipsram extract!");
    return written ? 0 : -1;
}

}  // namespace ringdump
