// libkeyshelf.so: the property store as the device's shared library (its
// interface is keyshelf.h). The same file also runs as the property
// program when the build knows the system's program loader: it then has an
// entry point of its own, which takes the command line from /proc.
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "device/platform/keyshelf.h"

#ifdef KEYSHELF_INTERPRETER
extern "C" {

// The loader the kernel starts when the library is run as a program.
__attribute__((section(".interp"), used)) const char keyshelf_interpreter[] = KEYSHELF_INTERPRETER;

// Reached with the stack as the kernel left it, not by a call: realigned
// first, and it never returns.
__attribute__((force_align_arg_pointer, noreturn, used)) void keyshelf_entry(void)
{
    // Named here so a linker that drops unused sections keeps it.
    (void)*static_cast<const volatile char*>(keyshelf_interpreter);
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> words;
    for (size_t at = 0; at < all.size();) {
        size_t end = all.find('\0', at);
        if (end == std::string::npos)
            end = all.size();
        words.push_back(all.substr(at, end - at));
        at = end + 1;
    }
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    exit(keyshelf_main(static_cast<int>(words.size()), argv.data()));
}

}  // extern "C"
#endif
