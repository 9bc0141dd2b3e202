#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

// An output file written under a temporary name beside its target (created
// exclusively, owner-only) and renamed into place by Commit(); without a
// successful Commit() the temporary file is removed, so a failed run leaves
// neither a partial file nor a changed old one.
class CKeyOutputFile {
public:
    CKeyOutputFile() = default;
    ~CKeyOutputFile();
    CKeyOutputFile(const CKeyOutputFile&) = delete;
    CKeyOutputFile& operator=(const CKeyOutputFile&) = delete;

    // False when the target cannot be written (an empty path, a folder, a
    // file the caller may not write, a folder that does not exist or
    // refuses new files).
    bool Open(const std::string& target);
    bool Write(const void* data, size_t size);
    // Renames into place with `mode` (less the umask for modes other than
    // owner-only). False when any step failed; nothing is left behind then.
    bool Commit(mode_t mode);

private:
    void Discard();

    std::string m_target;
    std::string m_tempPath;
    int m_fd = -1;
    bool m_failed = false;
};
