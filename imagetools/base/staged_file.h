#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <string>

// An output file that is written under a temporary name beside its target
// and renamed into place by Commit(). Destroying it without a successful
// Commit() removes the temporary file, so a failed run never leaves a
// half-written file under the target's name and an older file stays intact.
//
// The temporary name is created exclusively, so no other file is ever
// truncated or followed through a link. An existing target is replaced only
// when the caller may write it, and the new file takes its mode, except
// that a file the caller asks for owner-only stays owner-only. A link under
// the target's name is replaced, never followed. The bytes reach the disk
// before the rename. On failure errno tells why.
class CStagedFile {
public:
    CStagedFile() = default;
    ~CStagedFile();
    CStagedFile(const CStagedFile&) = delete;
    CStagedFile& operator=(const CStagedFile&) = delete;

    // Creates the temporary file, open for reading and writing, with
    // `createMode` less the umask: 0666 gives what fopen "w" gives, 0600
    // an owner-only file. Refuses a folder under the target's name (EISDIR)
    // and an existing target the caller may not write (EACCES).
    bool Open(const std::string& target, mode_t createMode = 0666);
    // As Open, then the staged file starts with what the target holds now
    // (nothing when there is no target yet), for a writer that appends.
    bool OpenAppending(const std::string& target, mode_t createMode = 0666);
    FILE* Stream() const { return m_file; }
    // The descriptor under Stream(), for callers that write unbuffered.
    int Descriptor() const { return m_file ? fileno(m_file) : -1; }
    bool Write(const void* data, size_t size);
    // Permission bits a new file gets when it is closed (a replaced file
    // keeps its own); applied as far as the file system allows (some keep
    // no modes), never a reason to fail.
    void SetFinalMode(mode_t mode);
    // For a caller that writes many files: Close() leaves the bytes to the
    // caller's one SyncFolder() after the last file, instead of waiting for
    // the disk once per file.
    void DeferSync() { m_deferSync = true; }
    // Puts everything written to the file system of `folder` on disk.
    static bool SyncFolder(const std::string& folder);
    // Flushes and closes the temporary file, which stays staged for Commit().
    // False when a write or the close failed.
    bool Close();
    // Closes (if still open) and renames into place. False when any of it
    // failed; the temporary file is gone then.
    bool Commit();
    void Discard();

private:
    mode_t FinalMode() const;

    std::string m_target;
    std::string m_tempPath;
    FILE* m_file = nullptr;
    bool m_setMode = false;
    mode_t m_finalMode = 0;
    mode_t m_createMode = 0666;
    bool m_replacing = false;
    mode_t m_replacedMode = 0;
    bool m_closeFailed = false;
    bool m_deferSync = false;
};
