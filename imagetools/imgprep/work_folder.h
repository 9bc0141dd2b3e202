#pragma once

#include <string>

// The folder in which one run of the program keeps its work folders (temp,
// AbsBlfTemp, TempSplit). Runs started from the same program folder must
// never share one: a second tool would otherwise empty the BinFile.bin of a
// download in progress, or remove its temp folder at exit.
//
// A run claims a folder by holding an advisory lock on "<folder>/.work.lock"
// for as long as it lives. The program folder itself is claimed when it is
// free, so a lone run keeps the usual layout ("<program>/temp"); a run that
// finds it taken claims a private folder "<program>/run-<pid>-<n>" instead,
// which it removes when it ends. A run that died leaves its lock free, so
// the next run takes its folder over.
class CRunWorkFolder {
public:
    CRunWorkFolder() = default;
    ~CRunWorkFolder();
    CRunWorkFolder(const CRunWorkFolder&) = delete;
    CRunWorkFolder& operator=(const CRunWorkFolder&) = delete;

    // False, with a message, when no folder could be claimed.
    bool Claim(const std::string& programFolder);
    // Gives the folder up; a private folder is removed with its contents.
    void Release();

    const std::string& Path() const { return m_path; }
    bool IsPrivate() const { return m_private; }

private:
    bool TryLock(const std::string& folder);

    std::string m_path;
    int m_lockFd = -1;
    bool m_private = false;
};
