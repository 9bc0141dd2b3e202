#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// An output file that is written under a temporary name beside its target
// and renamed into place by Commit(). Destroying it without a successful
// Commit() removes the temporary file, so a failed run never leaves a
// half-written file under the target's name and an older file stays intact.
class CStagedFile {
public:
    CStagedFile() = default;
    ~CStagedFile();
    CStagedFile(const CStagedFile&) = delete;
    CStagedFile& operator=(const CStagedFile&) = delete;

    // Creates the temporary file (mode 0666 less the umask, like fopen "w").
    bool Open(const std::string& target);
    FILE* Stream() const { return m_file; }
    bool Write(const void* data, size_t size);
    // Flushes, closes and renames. False when any of it failed.
    bool Commit();
    void Discard();

private:
    std::string m_target;
    std::string m_tempPath;
    FILE* m_file = nullptr;
};
