/*
 * Moves folders through the mv program, packs and unpacks zip archives in process with libzip, and
 * strips carriage returns from text files. Packing gathers a flat list of files, refuses repeated
 * names, and then hands the list to libzip, which does the writing at close. Unpacking goes in
 * stages: open, check each entry into a plan, test the free space, create the folder, write entry
 * by entry, then sync once. Later stages rely on the earlier checks, so their order matters. The
 * zip helpers pass a failure up as false plus a reason, which the public functions log.
 */
#include "imagetools/toolapi/archive_utils.h"

#include "imagetools/base/file_utils.h"
#include "imagetools/base/log.h"
#include "imagetools/base/path_utils.h"
#include "imagetools/base/staged_file.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Starts a program found on PATH with an argument vector and waits for it.
// The exit status, or -1 when it could not be started or did not exit.
int RunProgram(const std::vector<std::string>& argv)
{
    // The pointers in args borrow the strings of argv, so argv must stay unchanged until the spawn
    // call returns. It needs at least one item, since args[0] names the program.
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return -1;
    int status = 0;
    // A signal can interrupt the wait with EINTR while the child still runs, so the wait is
    // repeated then; other errors give up with -1.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool MoveWithMv(const std::string& source, const std::string& destination, const char* verb)
{
    PrintLog("Rename folder %s to %s\n", source.c_str(), destination.c_str());
    // "--" keeps a path that begins with "-" from being read as an option.
    const int status = RunProgram({"mv", "--", source, destination});
    if (status != 0 || IsFileExist(source) || !IsFileExist(destination)) {
        PrintErrorLog("Move folder %s to %s failed\n", source.c_str(), destination.c_str());
        return false;
    }
    PrintLog("Successfully to %s folder %s to %s\n", verb, source.c_str(), destination.c_str());
    return true;
}

struct ZipCloser {
    // Discarding drops pending changes and frees the handle without writing, which suits reading
    // and a write that was given up. A successful zip_close frees the handle itself, so
    // WriteArchive must release the pointer then, or it would be freed twice.
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipFileCloser>;

std::string OpenErrorText(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

// One file to store: its path on disk and its name in the archive.
struct ArchiveItem {
    std::string path;
    std::string name;
    mode_t mode = 0;
};

// Collects the files to zip from one source: the file itself, or every file
// below a folder in name order. The archive being written is never one of
// them. False, with the reason, for an item that is neither a regular file
// nor a folder.
bool CollectSource(const fs::path& source, const fs::path& archive, std::vector<ArchiveItem>& items,
                   std::string& reason)
{
    struct stat st {};
    // lstat looks at the link itself, not its target. A symbolic link therefore fails the S_ISREG
    // test below, and the recursion cannot follow one back to a parent folder.
    if (::lstat(source.c_str(), &st) != 0) {
        reason = "cannot read " + source.string();
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        std::error_code ec;
        std::vector<fs::path> children;
        // An error while stepping also ends the loop, so ec is checked afterwards; otherwise a
        // half-read folder would pass as complete.
        for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec))
            children.push_back(it->path());
        if (ec) {
            reason = "cannot list " + source.string();
            return false;
        }
        std::sort(children.begin(), children.end());
        for (const fs::path& child : children) {
            if (!CollectSource(child, archive, items, reason))
                return false;
        }
        return true;
    }
    if (!S_ISREG(st.st_mode)) {
        reason = source.string() + " is not a regular file";
        return false;
    }
    std::error_code ec;
    // Both sides must be absolute and normalised for this comparison, and CompressItems prepares
    // the archive path that way. An old out/a.zip inside the source folder out is thus skipped
    // without an error.
    if (fs::absolute(source, ec).lexically_normal() == archive)
        return true;
    items.push_back({source.string(), source.filename().string(), st.st_mode & 07777});
    return true;
}

// Writes the items into a new archive. libzip writes it under a temporary
// name beside the archive and renames it into place when it is complete.
bool WriteArchive(const std::vector<ArchiveItem>& items, const std::string& archive, std::string& reason)
{
    std::set<std::string> names;
    // Folder parts are dropped, so a/x.bin and b/x.bin would both be stored as x.bin. The second
    // insert fails and the archive is refused before libzip opens it.
    for (const ArchiveItem& item : items) {
        if (!names.insert(item.name).second) {
            reason = "two files are named " + item.name;
            return false;
        }
    }
    if (items.empty()) {
        reason = "nothing to compress";
        return false;
    }
    int code = 0;
    ZipPtr zip(zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
    if (!zip) {
        reason = OpenErrorText(code);
        return false;
    }
    for (const ArchiveItem& item : items) {
        // Start 0 and length -1 mean the whole file. The data is read during zip_close, so the
        // source files have to stay in place until then.
        zip_source_t* source = zip_source_file(zip.get(), item.path.c_str(), 0, -1);
        if (!source) {
            reason = zip_strerror(zip.get());
            return false;
        }
        const zip_int64_t index = zip_file_add(zip.get(), item.name.c_str(), source, ZIP_FL_ENC_GUESS);
        // A successful zip_file_add takes over the source; after a failed one it still belongs to
        // this function and must be freed here.
        if (index < 0) {
            zip_source_free(source);
            reason = zip_strerror(zip.get());
            return false;
        }
        // The Unix mode lives in the upper 16 bits of the external attributes. For permissions
        // 0644 the mode is 0100644 octal, or 0x81A4, stored as 0x81A40000; PlanExtraction shifts
        // it back down to test the type.
        zip_file_set_external_attributes(zip.get(), static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>(S_IFREG | item.mode) << 16);
    }
    if (zip_close(zip.get()) != 0) {
        reason = zip_strerror(zip.get());
        return false;  // the deleter discards it; the old archive stays
    }
    zip.release();
    return true;
}

bool CompressItems(const std::vector<std::string>& sources, const std::string& archive, std::string& reason)
{
    std::error_code ec;
    const fs::path archivePath = fs::absolute(archive, ec).lexically_normal();
    std::vector<ArchiveItem> items;
    for (const std::string& source : sources) {
        const fs::path path(source);
        if (path.filename() != "*") {
            if (!CollectSource(path, archivePath, items, reason))
                return false;
            continue;
        }
        // A shell's "folder/*": the folder's items not beginning with ".",
        // in name order; no match adds nothing.
        const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
        std::vector<fs::path> matches;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            // Names beginning with "." are dropped at this level only; CollectSource keeps them
            // inside matched subfolders.
            if (it->path().filename().string().rfind('.', 0) != 0)
                matches.push_back(it->path());
        }
        std::sort(matches.begin(), matches.end());
        for (const fs::path& match : matches) {
            if (!CollectSource(match, archivePath, items, reason))
                return false;
        }
    }
    return WriteArchive(items, archive, reason);
}

// ---- Extraction ---------------------------------------------------------

struct EntryPlan {
    zip_uint64_t index = 0;
    std::string name;
    uint64_t size = 0;
};

// A name that can only ever mean a file directly inside the output folder.
bool IsFlatName(const std::string& name)
{
    // Both separators are refused whatever the host. ExtractArchive joins the name to the output
    // folder, and these tests keep a name such as "../x" from leading out of it.
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos;
}

// Checks every entry before anything is written. False, with the reason,
// when the archive must be refused.
// What an archive of `archiveSize` bytes may unpack to: its size times the
// ratio, at least the floor for the forms our makers write (stored and
// deflated entries), never more than the total bound.
uint64_t MaxTotal(const ArchiveLimits& limits, uint64_t archiveSize, bool ownForm)
{
    // Dividing first avoids an overflowing product, and the max with 1 avoids a division by zero.
    // With the default limits the quotient is about 66.6 million bytes; a larger archive gets the
    // full 64 GiB.
    const uint64_t byRatio = archiveSize > limits.maxTotalSize / std::max<uint64_t>(limits.maxRatio, 1)
                                 ? limits.maxTotalSize
                                 : archiveSize * limits.maxRatio;
    // With the defaults a 1000-byte archive earns 1,032,000 bytes by ratio but is raised to the 1
    // GiB floor, while a 2 MiB one gets 2,164,260,864 bytes.
    if (ownForm)
        return std::min(limits.maxTotalSize, std::max(limits.ratioFloor, byRatio));
    const uint64_t bound = std::min(limits.maxTotalSize, byRatio);
    // No floor applies here. A 1000-byte archive is held to 1,032,000 bytes, and a 512 KiB one,
    // whose ratio gives 541,065,216, is cut to the 256 MiB of smallArchiveTotal.
    return archiveSize < limits.smallArchive ? std::min(bound, limits.smallArchiveTotal) : bound;
}

bool PlanExtraction(zip_t* zip, const ArchiveLimits& limits, uint64_t archiveSize, std::vector<EntryPlan>& plan,
                    std::string& reason)
{
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    if (count < 0 || static_cast<uint64_t>(count) > limits.maxEntries) {
        reason = "it holds more than " + std::to_string(limits.maxEntries) + " entries";
        return false;
    }
    std::set<std::string> names;
    uint64_t total = 0;
    bool ownForm = true;
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        // The raw name comes without character set conversion, so the bytes checked are the bytes
        // used for the file name. A null result becomes an empty name, which IsFlatName refuses.
        const char* raw = zip_get_name(zip, i, ZIP_FL_ENC_RAW);
        const std::string name = raw ? raw : "";
        if (!IsFlatName(name)) {
            reason = "entry \"" + name + "\" is not a plain file name";
            return false;
        }
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(zip, i, 0, &opsys, &attributes) != 0) {
            reason = "entry \"" + name + "\" cannot be read";
            return false;
        }
        const mode_t type = static_cast<mode_t>(attributes >> 16) & S_IFMT;
        // The type bits count when the entry says it came from Unix. A type of 0 means that none
        // was stored and is accepted; links, devices and folders are refused.
        const bool unixSpecial = opsys == ZIP_OPSYS_UNIX && type != 0 && type != S_IFREG;
        const bool dosFolder = opsys != ZIP_OPSYS_UNIX && (attributes & 0x10) != 0;
        if (unixSpecial || dosFolder) {
            reason = "entry \"" + name + "\" is not a regular file";
            return false;
        }
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(zip, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
            reason = "entry \"" + name + "\" cannot be read";
            return false;
        }
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
            reason = "entry \"" + name + "\" is encrypted";
            return false;
        }
        if (!names.insert(name).second) {
            reason = "two entries are named \"" + name + "\"";
            return false;
        }
        // Once false, ownForm stays false. One entry in another form tightens the bound for the
        // whole archive, including the sizes already summed from earlier entries.
        if (!(st.valid & ZIP_STAT_COMP_METHOD) ||
            (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE))
            ownForm = false;
        // Each entry is held to the bound of what is known so far, so a huge
        // declared size is refused before the sum can wrap.
        const uint64_t maxTotal = MaxTotal(limits, archiveSize, ownForm);
        // st.size is tested first so that the subtraction cannot wrap. With a bound of 100 and a
        // total of 70, an entry of 30 passes and one of 31 fails.
        if (st.size > maxTotal || total > maxTotal - st.size) {
            reason = "it unpacks to more than " + std::to_string(maxTotal) + " bytes";
            return false;
        }
        total += st.size;
        plan.push_back({i, name, st.size});
    }
    const uint64_t maxTotal = MaxTotal(limits, archiveSize, ownForm);
    if (total > maxTotal) {
        reason = "it unpacks to more than " + std::to_string(maxTotal) + " bytes";
        return false;
    }
    return true;
}

// Writes one entry beside its name and renames it into place. The entry
// may not yield more or fewer bytes than its header declares.
bool ExtractEntry(zip_t* zip, const EntryPlan& entry, const std::string& target, std::string& reason)
{
    ZipFilePtr in(zip_fopen_index(zip, entry.index, 0));
    CStagedFile out;
    out.DeferSync();
    if (!in || !out.Open(target)) {
        reason = in ? "cannot create " + target : "entry \"" + entry.name + "\" cannot be read";
        return false;
    }
    std::vector<char> buffer(1 << 20);
    uint64_t written = 0;
    for (;;) {
        const zip_int64_t n = zip_fread(in.get(), buffer.data(), buffer.size());
        if (n < 0) {
            reason = "entry \"" + entry.name + "\" is damaged (" + zip_file_strerror(in.get()) + ")";
            return false;
        }
        if (n == 0)
            break;
        // The count is checked before the write, so a surplus block does not reach the output. The
        // declared size came from the archive itself and is proved here, block by block.
        written += static_cast<uint64_t>(n);
        if (written > entry.size) {
            reason = "entry \"" + entry.name + "\" unpacks to more than its declared size";
            return false;
        }
        if (!out.Write(buffer.data(), static_cast<size_t>(n))) {
            reason = "cannot write " + target;
            return false;
        }
    }
    if (written != entry.size) {
        reason = "entry \"" + entry.name + "\" is shorter than its declared size";
        return false;
    }
    // Commit comes last, so an entry that turned out damaged, too long or too short does not take
    // the target's name.
    if (!out.Commit()) {
        reason = "cannot write " + target;
        return false;
    }
    return true;
}

bool ExtractArchive(const std::string& archive, const std::string& folder, const ArchiveLimits& limits,
                    std::string& reason)
{
    int code = 0;
    ZipPtr zip(zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
    if (!zip) {
        // libzip meets a repeated name while it reads the directory.
        reason = code == ZIP_ER_EXISTS ? "two entries have the same name" : OpenErrorText(code);
        return false;
    }
    std::vector<EntryPlan> plan;
    if (!PlanExtraction(zip.get(), limits, GetFileSizeByStat(archive), plan, reason))
        return false;
    // This sum cannot wrap, since PlanExtraction has bounded it. The room is tested before the
    // folder is made, so a refusal here creates nothing.
    uint64_t total = 0;
    for (const EntryPlan& entry : plan)
        total += entry.size;
    if (!HasRoomFor(folder, total)) {
        reason = "it needs " + std::to_string(total) + " bytes, more than the free space";
        return false;
    }
    if (!CreateFolder(folder)) {
        reason = "cannot create the folder";
        return false;
    }
    std::vector<std::string> written;
    for (const EntryPlan& entry : plan) {
        const std::string target = folder + "/" + entry.name;
        // A target joins the written list after its commit succeeded. The clean-up therefore
        // removes files this run put in place and leaves alone a file that the failed entry was to
        // replace.
        if (!ExtractEntry(zip.get(), entry, target, reason)) {
            for (const std::string& path : written)
                RemoveFile(path);
            return false;
        }
        written.push_back(target);
    }
    // One wait for the disk for the whole archive, not one per file.
    if (!CStagedFile::SyncFolder(folder)) {
        // Without a confirmed sync the files might not survive a power loss, so the run counts as
        // failed and its files are removed.
        reason = "cannot put the files on disk";
        for (const std::string& path : written)
            RemoveFile(path);
        return false;
    }
    return true;
}

}  // namespace

bool MoveFolder(const std::string& source, const std::string& destination)
{
    return MoveWithMv(source, destination, "move");
}

bool RenameFolder(const std::string& source, const std::string& destination)
{
    return MoveWithMv(source, destination, "rename");
}

bool CompressFile(const std::string& source, const std::string& archive)
{
    std::string reason;
    if (!CompressItems({source}, archive, reason) || !IsFileExist(archive)) {
        PrintErrorLog("%s\n", reason.c_str());
        PrintErrorLog("Compress file failed from %s to %s \n.", source.c_str(), archive.c_str());
        return false;
    }
    PrintLog("Compress file success from %s to %s \n\n.", source.c_str(), archive.c_str());
    return true;
}

bool RunCompressCommand(const std::vector<std::string>& sources, const std::string& archive)
{
    std::string reason;
    if (!CompressItems(sources, archive, reason) || !IsFileExist(archive)) {
        PrintErrorLog("%s\n", reason.c_str());
        PrintErrorLog("Compress file to %s failed\n\n.", archive.c_str());
        return false;
    }
    PrintLog("Compress file to %s successfully\n\n.", archive.c_str());
    return true;
}

bool ExtractFile(const std::string& archive, const std::string& folder)
{
    return ExtractFile(archive, folder, ArchiveLimits{});
}

bool ExtractFile(const std::string& archive, const std::string& folder, const ArchiveLimits& limits)
{
    PrintLog("ExtractFile %s to %s.....\n\n", archive.c_str(), folder.c_str());
    std::string reason;
    if (!ExtractArchive(archive, folder, limits, reason) || !IsDirectory(folder)) {
        PrintErrorLog("Extract file %s failed: %s.\n", archive.c_str(), reason.c_str());
        return false;
    }
    PrintLog("Extract file success.");
    return true;
}

bool ConvertToUnixText(const std::string& source, const std::string& destination)
{
    if (source.empty() || destination.empty())
        return false;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(source.c_str(), "rb"), &std::fclose);
    if (!in) {
        PrintErrorLog("Error: Fail to open the source file. %s\n", source.c_str());
        return false;
    }
    CStagedFile out;
    if (!out.Open(destination)) {
        PrintErrorLog("Error: Fail to creat  file. %s\n", destination.c_str());
        return false;
    }
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const size_t n = std::fread(buffer.data(), 1, buffer.size(), in.get());
        // std::remove closes the gaps and returns the new end: the 6 bytes "a\r\nb\r\n" become
        // "a\nb\n" and 4 are written. A lone carriage return goes too, and a pair split between
        // two buffers needs no special care.
        const auto end = std::remove(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n), '\r');
        if (!out.Write(buffer.data(), static_cast<size_t>(end - buffer.begin()))) {
            PrintErrorLog("Error: Fail to write file. %s\n", destination.c_str());
            return false;
        }
        // A short read means end of file or an error, and ferror below tells them apart. A file of
        // exactly 65536 bytes takes a second read that yields 0.
        if (n < buffer.size())
            break;
    }
    // This test has to come before Commit, or a copy cut short by a read error would replace the
    // destination.
    if (std::ferror(in.get())) {
        PrintErrorLog("Error: Fail to read the source file. %s\n", source.c_str());
        return false;
    }
    return out.Commit();
}
