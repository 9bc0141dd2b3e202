// A child that installs Burnhold's crash report and then fails:
//   burnhold_crash_child <folder> <version or -> <segv|terminate>
#include "burnhold/core/crash_report.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    const std::string version = std::strcmp(argv[2], "-") == 0 ? "" : argv[2];
    if (!crashreport::Install(argv[1], version))
        return 3;
    if (std::strcmp(argv[3], "segv") == 0) {
        // A store to a low address no mapping covers.
        *reinterpret_cast<volatile int*>(static_cast<uintptr_t>(16)) = 1;
    } else {
        throw std::runtime_error("nobody catches this");
    }
    return 0;
}
