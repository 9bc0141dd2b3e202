/*
 * Uses up memory on purpose, to see how the device behaves when it runs short. run prints the
 * usage, turns the arguments into Options, and takes the fragmentation test when the mode contains
 * frag, otherwise the plain allocation test. The allocation test fills chunk after chunk up to a
 * total or until malloc keeps failing; the fragmentation test allocates a set of about 2 MiB and
 * frees every second chunk. Both can end by staying resident with memory held, so run may not
 * return.
 */
#include "device/tools/memsqueeze.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "device/platform/clock.h"
#include "device/platform/command.h"
#include "device/platform/devroot.h"
#include "device/platform/log.h"

namespace memsqueeze {
namespace {

constexpr const char* kName = "memsqueezer";
constexpr size_t kDefaultChunk = 1024;
constexpr uint64_t kDefaultStepKiB = 10;
constexpr int kRetries = 10;
constexpr size_t kFragTotal = 0x200000;
constexpr uint32_t kFragWord = 0xBAC0CAB0;

void usage()
{
    std::printf("\nusage: memsqueeze h\n");
    std::printf("       memsqueeze <arg1> <arg2> <arg3> ...\n\nDescription - Allocate chunks until total size is "
                "reached\n arg1 - chunk size [bytes]\n arg2 - total size [KBytes] (0 is endless)\n arg3 - print "
                "delta [print allocation status every <print delta> KBytes] (0=default)\n\nDefaults: (if 0 or not "
                "present)\n=========\n chunk size  = %d Bytes\n total size  = %d GBytes (endless)\n print_delta = %d "
                "KBytes\n\n",
                1024, 10, 10);
    for (const char* line : {
             "       memsqueeze <arg1> <arg2> <arg3> R   --allocate arg2 and stay resident",
             "       memsqueeze <arg1> <arg2> <arg3> f   --print \"free\" after every arg3",
             "       memsqueeze <arg1> <arg2> <arg3> rand  --fill chunks with rand()",
             "       memsqueeze <arg1> <arg2> <arg3> 00    --fill chunks with 00",
             "       memsqueeze <arg1> <arg2> <arg3> FF    --fill chunks with 0xFF",
             "       memsqueeze <arg1> <arg2> <arg3> Rf00",
             "       memsqueeze <arg1> <arg2> <arg3> RfFF",
             "       memsqueeze <arg1> <arg2> <arg3> fRrand",
             "       memsqueeze rand",
             "       memsqueeze  pgfrag | lpfrag | gpfrag | ?Rfrag",
         })
        std::printf("%s\n", line);
}

// A count argument: its leading digits, anything else (a sign included)
// counting as 0, the default.
uint64_t number(const char* text)
{
    if (!text || !std::isdigit(static_cast<unsigned char>(text[0])))
        return 0;
    errno = 0;
    unsigned long long v = std::strtoull(text, nullptr, 10);
    // An overflowing number also becomes 0, so for the total it means endless rather than a huge
    // limit.
    return errno == ERANGE ? 0 : v;
}

bool has(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

[[noreturn]] void stayResident()
{
    for (;;)
        device::clock().sleepNs(10 * device::kNsPerSec);
}

void runFree()
{
    device::commandRunner().run({"free"}, nullptr);
}

void fill(void* chunk, size_t size, const std::string& mode)
{
    // Only whole 32-bit words are written: a size of 10 fills 8 bytes and leaves 2. Writing
    // matters because the kernel typically backs allocated pages only once they are touched.
    size_t words = size / 4;
    auto* p = static_cast<uint8_t*>(chunk);
    // The first match wins, in the order FF, 00, rand. Matching is case-sensitive, and any other
    // mode fills with 0x01.
    if (has(mode, "FF")) {
        std::memset(p, 0xFF, words * 4);
    } else if (has(mode, "00")) {
        std::memset(p, 0, words * 4);
    } else if (has(mode, "rand")) {
        for (size_t i = 0; i < words; ++i) {
            uint32_t v = static_cast<uint32_t>(std::rand());
            std::memcpy(p + 4 * i, &v, 4);
        }
    } else {
        std::memset(p, 0x01, words * 4);
    }
}

int allocationTest(const Options& o)
{
    bool bounded = o.totalKiB != 0;
    size_t count = 0;
    std::vector<void*> chunks;
    if (bounded) {
        // A total too large to count in bytes is too large to plan.
        uint64_t want = o.totalKiB > UINT64_MAX / 1024 ? UINT64_MAX : o.totalKiB * 1024 / o.chunkSize + 1;
        // Reserving up front takes the table's memory before the test starts, so push_back does
        // not have to grow it during a bounded run.
        try {
            if (want > chunks.max_size())
                throw std::length_error("table");
            chunks.reserve(static_cast<size_t>(want));
        } catch (const std::exception&) {
            std::printf("%s: error @ blocks malloc\n", kName);
            return -1;
        }
        // The count is one more than the quotient: 10 KiB in chunks of 1024 gives 11 blocks, so
        // the total is passed rather than just met.
        count = static_cast<size_t>(want);
        std::printf("%s: malloc(%d * %llu blocks)=0x%llX kB\n", kName, static_cast<int>(sizeof(void*)),
                    static_cast<unsigned long long>(count),
                    static_cast<unsigned long long>(count * sizeof(void*) / 1024));
    }
    bool free = has(o.mode, "f");
    // parseOptions never leaves the print step at 0, which the modulo below relies on.
    uint64_t step = o.printStepKiB > UINT64_MAX / 1024 ? UINT64_MAX : o.printStepKiB * 1024;
    uint64_t allocated = 0;
    int retries = kRetries;
    while (!bounded || chunks.size() < count) {
        void* chunk = std::malloc(o.chunkSize);
        if (chunk) {
            try {
                chunks.push_back(chunk);
            } catch (const std::exception&) {
                std::free(chunk);
                chunk = nullptr;
            }
        }
        // Ten failures in a row end the loop, whether malloc failed or the table could not grow;
        // each success sets the count back to 10. The chunks already held are still kept or freed
        // as the mode asks.
        if (!chunk) {
            std::printf("malloc failed - retrying [%d]...\n", --retries);
            if (retries == 0)
                break;
            continue;
        }
        retries = kRetries;
        fill(chunk, o.chunkSize, o.mode);
        allocated += o.chunkSize;
        // A line appears only when the total is an exact multiple of the step: with the default
        // 10240 and chunks of 1024 that is every tenth chunk, with chunks of 3000 first at 768000
        // bytes.
        if (allocated % step == 0) {
            uint64_t kib = allocated / 1024;
            if (kib >= 1024)
                std::printf("Currently allocated %f MB (%d KB)\n", static_cast<double>(kib) / 1024,
                            static_cast<int>(kib));
            else
                std::printf("Currently allocated %d KB\n", static_cast<int>(kib));
            if (free)
                runFree();
        }
    }
    // The R must be upper case. stayResident does not return, so the chunks stay allocated until
    // the process is ended.
    if (has(o.mode, "R")) {
        runFree();
        std::printf("%s: funished but stays resident...\n", kName);
        stayResident();
    }
    for (void* chunk : chunks)
        std::free(chunk);
    std::printf("%s: Gracefull exit...\n", kName);
    return 0;
}

// The kernel log marker the test leaves between its steps.
void mark(const char* step)
{
    std::string line = "---oom-frag ";
    line += step;
    // Pads shorter markers to 43 characters before the newline: begin makes 17 and gets 26 dashes.
    if (line.size() < 43)
        line.append(43 - line.size(), '-');
    line += "\n";
    int fd = tlog_open();
    if (fd >= 0)
        (void)!write(fd, line.data(), line.size());
}

// The memory summary that reading this node leaves in the kernel log.
void meminfo()
{
    std::string path = devroot_path("/proc/meminfo_kmsg");
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "memsqueeze: cannot read /proc/meminfo_kmsg: %s\n", std::strerror(errno));
        return;
    }
    // The loop below writes straight to the descriptor, so buffered printf text has to go out
    // first to keep the order.
    std::fflush(stdout);
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0)
            (void)!write(STDOUT_FILENO, buf, static_cast<size_t>(n));
    }
    close(fd);
}

void freeAll(std::vector<void*>& chunks)
{
    for (void*& c : chunks) {
        std::free(c);
        c = nullptr;
    }
}

// Filling the whole chunk touches its pages, so the allocation takes real memory. Returns null
// when malloc does.
void* fragChunk(size_t size)
{
    auto* p = static_cast<uint8_t*>(std::malloc(size));
    if (p) {
        for (size_t i = 0; i + 4 <= size; i += 4)
            std::memcpy(p + i, &kFragWord, 4);
    }
    return p;
}

int fragmentationTest(const std::string& mode)
{
    auto plan = fragPlan(mode);
    if (!plan) {
        std::printf("oom-frag: incorrect param\n");
        return -1;
    }
    int pid = static_cast<int>(getpid());
    std::printf("oom-frag(%d): 0x%x * %d = 0x%x, %d.%d (R=%d)\n", pid, static_cast<unsigned>(plan->chunkSize),
                plan->count, static_cast<unsigned>(kFragTotal), 1, 1, plan->reallocate ? 1 : 0);
    device::clock().sleepNs(100 * device::kNsPerMs);
    mark("begin");
    meminfo();
    std::vector<void*> chunks(static_cast<size_t>(plan->count), nullptr);
    for (int i = 0; i < plan->count; ++i) {
        chunks[i] = fragChunk(plan->chunkSize);
        if (!chunks[i]) {
            std::printf("oom-frag(%d): %d/%d no memory\n", pid, i, plan->count);
            freeAll(chunks);
            return 0;
        }
    }
    mark("malloc end");
    meminfo();
    std::printf("oom-frag(%d): malloc(%d) end -> free\n", pid, plan->count);
    // Freeing the even indexes leaves holes between chunks that stay allocated, so about half of
    // the memory is free but scattered.
    for (size_t i = 0; i < chunks.size(); i += 2) {
        std::free(chunks[i]);
        chunks[i] = nullptr;
    }
    mark("free end");
    meminfo();
    if (plan->reallocate) {
        // New chunks of the same size go into the freed indexes. The first failure frees
        // everything and returns 0, as in the first round.
        for (size_t i = 0; i < chunks.size(); i += 2) {
            chunks[i] = std::malloc(plan->chunkSize);
            if (!chunks[i]) {
                std::printf("oom-frag(%d): %d/%d no memory\n", pid, static_cast<int>(i), plan->count);
                freeAll(chunks);
                return 0;
            }
            std::memcpy(chunks[i], &kFragWord, plan->chunkSize < 4 ? plan->chunkSize : 4);
        }
    }
    mark("finished");
    meminfo();
    std::printf("oom-frag(%d): funished, stays resident...\n", pid);
    stayResident();
}

}  // namespace

Options parseOptions(int argc, const char* const argv[])
{
    Options o;
    const char* first = argc > 1 ? argv[1] : nullptr;
    if (first && (first[0] == 'h' || first[0] == 'H' || std::strcmp(first, "-h") == 0)) {
        o.help = true;
        return o;
    }
    // A single argument such as rand serves as both size and mode: it has no leading digit, so the
    // size falls back to 1024, and the argc == 2 case below takes it as the mode.
    o.chunkSize = static_cast<size_t>(number(first));
    if (o.chunkSize == 0)
        o.chunkSize = kDefaultChunk;
    o.totalKiB = number(argc > 2 ? argv[2] : nullptr);
    o.printStepKiB = number(argc > 3 ? argv[3] : nullptr);
    if (o.printStepKiB == 0)
        o.printStepKiB = kDefaultStepKiB;
    if (argc > 4)
        o.mode = argv[4];
    else if (argc == 2)
        o.mode = argv[1];
    return o;
}

std::optional<FragPlan> fragPlan(const std::string& mode)
{
    size_t base;
    size_t extra = 0;
    switch (mode.empty() ? '\0' : mode[0]) {
    case 'p': base = 4096; break;
    case 'l': base = 2048; break;
    case 'g':
        base = 2048;
        extra = 32;
        break;
    default: return std::nullopt;
    }
    // The second character is either a digit or R, so a shift and reallocation cannot be combined.
    // p3 gives 4096 << 3 = 32768 bytes and 64 chunks.
    char second = mode.size() > 1 ? mode[1] : '\0';
    if (std::isdigit(static_cast<unsigned char>(second)))
        base <<= second - '0';
    FragPlan plan;
    // The extra is added after the shift and left out of the count: a plain g gives chunks of 2080
    // bytes and 2097152 / 2048 = 1024 of them.
    plan.chunkSize = base + extra;
    plan.count = static_cast<int>(kFragTotal / base);
    plan.reallocate = second == 'R';
    return plan;
}

int run(int argc, const char* const argv[])
{
    // Progress reaches a pipe or a file as it is printed: the resident
    // forms never end on their own.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    usage();
    Options o = parseOptions(argc, argv);
    if (o.help)
        return -1;
    if (has(o.mode, "frag"))
        return fragmentationTest(o.mode);
    std::srand(static_cast<unsigned>(getpid()));
    return allocationTest(o);
}

}  // namespace memsqueeze
