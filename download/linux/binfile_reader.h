#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

// Reads the images of a download from the BinFile.bin container: its index
// (name -> three extents of the file) and every entry's bytes from a
// per-entry position. The engine keeps one reader for the index and the TIM
// checks; every device thread reads through a view of its own (OpenView), so
// two devices never share a file position or an entry position.
class CDownloadBinFileReader {
public:
    using Extents = std::array<uint32_t, 6>;

    CDownloadBinFileReader() { Reset(); }
    ~CDownloadBinFileReader();
    CDownloadBinFileReader(const CDownloadBinFileReader&) = delete;
    CDownloadBinFileReader& operator=(const CDownloadBinFileReader&) = delete;

    void Reset();
    bool Open(const char* mode);
    void Close();
    // Loads the index of the container at `path` (the run's temp folder);
    // false, with an empty index, when the file cannot be opened or its
    // index does not fit inside it.
    bool LoadIndex(const std::string& path);
    bool LoadIndexFrom(const std::string& path, std::vector<std::string>& names);
    // A reader of the same container with its own file and its own copy of
    // the positions (taken from this reader's at the time of the call).
    bool OpenView(const CDownloadBinFileReader& shared);
    bool Exists(const std::string& name) const { return m_index.count(name) != 0; }
    uint32_t GetEntrySize(const std::string& name) const;
    // Every entry back to its first byte (binfile::ReadStart: the shared
    // range of an entry that has no byte of its own before it).
    void RewindAll();
    // SEEK_SET: the entry's first byte + offset; SEEK_END: its last extent's
    // end + offset; SEEK_CUR: its position + offset.
    int Seek(const std::string& name, uint32_t offset, int whence);
    size_t Read(void* buffer, size_t size, size_t count, const std::string& name);
    uint32_t GetFileSize();
    const std::string& Path() const { return m_path; }

private:
    bool Load(const std::string& path, std::vector<std::string>* names);
    size_t ReadAt(uint8_t* buffer, uint32_t offset, size_t bytes);

    FILE* m_file = nullptr;
    std::map<std::string, Extents> m_index;
    std::map<std::string, uint32_t> m_positions;
    uint32_t m_fileSize = 0;
    std::string m_path;
    bool m_loaded = false;
};
