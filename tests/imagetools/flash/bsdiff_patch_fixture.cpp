/*
 * Supplies number decoding, buffer joining and bzip2 compression to the patch tests, and runs a
 * check in a forked child under a task limit. The forked run passes its verdict only through the
 * exit status, so whatever else the check changes in memory is lost to the caller.
 */
#include "bsdiff_patch_fixture.h"

#include <bzlib.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace bsdifftest {

// Bytes 05 00 00 00 00 00 00 80 read as -5: the top bit is the sign, the rest the magnitude.
int64_t ReadNumber(const uint8_t* p)
{
    uint64_t magnitude = 0;
    for (int i = 7; i >= 0; --i)
        magnitude = magnitude << 8 | p[i];
    const bool negative = magnitude >> 63;
    magnitude &= ~(uint64_t(1) << 63);
    return negative ? -int64_t(magnitude) : int64_t(magnitude);
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes Bzip(const uint8_t* data, size_t size)
{
    Bytes out(size + size / 100 + 1024);
    unsigned len = unsigned(out.size());
    // An empty vector may hand over a null pointer, which bzip2 refuses even for size 0, so empty
    // input gets a dummy address.
    static char none[1];
    char* source = size == 0 ? none : const_cast<char*>(reinterpret_cast<const char*>(data));
    if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &len, source, unsigned(size), 9, 0, 0) !=
        BZ_OK)
        return {};
    out.resize(len);
    return out;
}

namespace {

void ChownTree(const std::string& folder, uid_t uid)
{
    std::error_code ec;
    ::chown(folder.c_str(), uid, uid);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec))
        ::lchown(entry.path().c_str(), uid, uid);
}

}  // namespace

bool RunWithThreadLimit(const std::string& folder, unsigned threads, const std::function<bool()>& check)
{
    const bool root = ::geteuid() == 0;
    // A user id no other process has, so the limit counts this child alone.
    const uid_t uid = 0x7E000000u + uid_t(::getpid());
    if (root)
        ChownTree(folder, uid);
    // Output still buffered here would be copied into the child and printed twice.
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        const rlim_t tasks = root ? rlim_t(threads) + 1 : 1;
        const rlimit limit{tasks, tasks};
        bool ready = ::setrlimit(RLIMIT_NPROC, &limit) == 0;
        // The user id changes last, since setuid gives up the privilege the other two calls need.
        // Leaving root matters because root is exempt from the limit.
        if (root)
            ready = ready && ::setgroups(0, nullptr) == 0 && ::setgid(uid) == 0 && ::setuid(uid) == 0;
        bool ok = false;
        try {
            ok = ready && check();
        } catch (...) {
            // Anything escaping counts as a failure; the child never returns.
        }
        std::fflush(stdout);
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (root)
        ChownTree(folder, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace bsdifftest
