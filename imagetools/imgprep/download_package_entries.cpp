/*
 * Turns the entry names of a BinFile.bin into FBF image sets and flash options in an
 * InstanceParam. Both entry points first take out the DKB names, then build a local list of sets,
 * from the names alone or from the set table, and pass it to StoreSets, which reads the options
 * from the container. The record and the caller's names change only once that read has succeeded,
 * so a refused package leaves both as they were.
 */
#include "imagetools/imgprep/download_package_entries.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <list>
#include <map>
#include <memory>
#include <set>

#include "imagetools/base/log.h"
#include "imagetools/flash/fbf_records.h"
#include "imagetools/imgprep/fbf_set_names.h"

namespace {

// Field offsets in the FBF file (counted from the byte after the entry's
// 4-byte image id word).
constexpr uint32_t kImageIdSize = 4;
// Holds a 32-bit offset that, like the others here, does not count the image id word, so
// kImageIdSize is added before seeking.
constexpr uint32_t kFirstDeviceHeaderOffset = 60;  // in the master block header
constexpr uint32_t kEraseAllFlash = 68;            // in the device header
constexpr uint32_t kResetBbt = 72;
constexpr uint32_t kFlashNandId = 76;
// This field and the two after it are single bytes, unlike the 32-bit words above, and are read
// without GetU32.
constexpr uint32_t kPlatformCode = 229;
constexpr uint32_t kBbcsEnabled = 230;
constexpr uint32_t kCrcsEnabled = 231;

bool Contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

// Returns false in every case so that a caller can print the reason and give up in one return
// statement.
bool Refuse(const char* what, const std::string& name)
{
    PrintErrorLog("Error: download package BinFile.bin %s: %s\n", what, name.c_str());
    return false;
}

// Makes a set that stands alone, which is why both variant counts are 1. The file order is kept:
// the NTIM must come first and the file with the flash options last, since StoreSets reads front
// and back.
std::unique_ptr<FbfSet> NewSet(std::list<std::string> files, std::string ddrPid, std::string emmcSize)
{
    auto set = std::make_unique<FbfSet>();
    set->Files = std::move(files);
    set->DdrPid = std::move(ddrPid);
    set->EmmcSize = std::move(emmcSize);
    set->VendorDdrCount = 1;
    set->EmmcSizeCount = 1;
    return set;
}

// Without a set table only one form tells by its names alone which files
// make a set: one NTIM and the FBF files of its key, either one without a
// number or files numbered from 0 on, as the preparation of a board with
// one image set writes them. Anything else (several NTIMs, an FBF file of
// another key, a number missing) could load a wrong or a partial set.
bool SingleSetByNames(const std::vector<std::string>& rest, std::list<std::unique_ptr<FbfSet>>& sets)
{
    std::vector<std::string> ntims;
    std::vector<std::pair<int32_t, std::string>> fbfs;
    // Names that are neither NTIM nor FBF files are passed over here; they stay in the caller's
    // list as ordinary entries.
    for (const std::string& name : rest) {
        const fbfnames::SetFileName parsed = fbfnames::Parse(name);
        if (parsed.role == fbfnames::Role::Ntim)
            ntims.push_back(name);
        else if (parsed.role == fbfnames::Role::Fbf)
            fbfs.emplace_back(parsed.number, name);
    }
    if (ntims.empty() || fbfs.empty())
        return Refuse("holds no FBF file and FBF header pair", rest.empty() ? std::string("(none)") : rest.front());
    if (ntims.size() > 1)
        return Refuse("holds several FBF image sets and its cfg.ini lists none", ntims[0] + ", " + ntims[1]);
    const std::string key = fbfnames::Parse(ntims.front()).key;
    // Pairs sort by number first, so "a" (10) follows "9", and an unnumbered file (-1) comes
    // before all numbered ones.
    std::sort(fbfs.begin(), fbfs.end());
    for (size_t i = 0; i < fbfs.size(); ++i) {
        const auto& [number, name] = fbfs[i];
        if (fbfnames::Parse(name).key != key)
            return Refuse("holds an FBF file of no image set its cfg.ini lists", name);
        // A lone file may have no number (-1) or be 0. With more files the number must equal the
        // position, which catches gaps, repeats and an unnumbered file among numbered ones: 0, 2
        // fails at i = 1, and so do 0, 0, 1, while -1, 0 fails at i = 0.
        const bool inOrder = fbfs.size() == 1 ? number <= 0 : number == static_cast<int32_t>(i);
        if (!inOrder)
            return Refuse("holds FBF files that are not one set numbered from 0", name);
    }
    std::list<std::string> files{ntims.front()};
    for (const auto& fbf : fbfs)
        files.push_back(fbf.second);
    sets.push_back(NewSet(std::move(files), "Reserve", "Reserve"));
    return true;
}

// The flash options as they stand in the device header, held apart from the download record until
// both headers have been read in full.
struct FbfOptions {
    uint32_t eraseAll = 0;
    uint32_t resetBbt = 0;
    uint32_t nandId = 0;
    uint8_t platform = 0;
    uint8_t badBlockReport = 0;
    uint8_t crcReport = 0;
};

// Reads exactly `size` bytes of the entry from `offset`; every byte must lie
// inside the entry.
bool ReadAt(CBinFileReader& reader, const std::string& name, uint64_t offset, uint8_t* buffer, uint32_t size)
{
    // The sum is made in 64 bits, so a large offset cannot wrap round to a small one and pass this
    // check.
    if (offset + size > reader.GetEntrySize(name))
        return false;
    return reader.Seek(name, static_cast<long>(offset), SEEK_SET) == 0 && reader.Read(buffer, 1, size, name) == size;
}

bool ReadFbfOptions(CBinFileReader& reader, const std::string& fbf, FbfOptions& options)
{
    // The file is open only for the two header reads below; a failed open returns before anything
    // is read.
    if (!reader.Open("rb"))
        return Refuse("cannot be opened again to read", fbf);
    uint8_t master[fbf::kMasterHeaderSize];
    uint8_t device[fbf::kDeviceHeaderSize];
    bool ok = ReadAt(reader, fbf, kImageIdSize, master, sizeof master);
    if (ok) {
        const uint32_t deviceOffset = fbf::GetU32(master + kFirstDeviceHeaderOffset);
        // The offset comes from the file itself, so it is widened before the addition: 0xFFFFFFFF
        // + 4 would be 3 in 32 bits and would read the wrong place instead of failing.
        ok = ReadAt(reader, fbf, uint64_t(deviceOffset) + kImageIdSize, device, sizeof device);
    }
    // Closed before the result is tested, so a header that cannot be read does not leave the file
    // open. The device buffer is filled only when ok is true.
    reader.Close();
    if (!ok)
        return Refuse("FBF file is too short for its master block and device headers", fbf);
    options.eraseAll = fbf::GetU32(device + kEraseAllFlash);
    options.resetBbt = fbf::GetU32(device + kResetBbt);
    options.nandId = fbf::GetU32(device + kFlashNandId);
    options.platform = device[kPlatformCode];
    options.badBlockReport = device[kBbcsEnabled];
    options.crcReport = device[kCrcsEnabled];
    return true;
}

}  // namespace

namespace {

// The DKB TIM and image names leave the list; the rest comes back sorted.
std::vector<std::string> TakeDkbNames(const std::vector<std::string>& names, std::string& dkbTim, std::string& dkbImage)
{
    std::vector<std::string> rest;
    for (const std::string& name : names) {
        if (Contains(name, "DKB") && Contains(name, "tim"))
            dkbTim = name;
        else if (Contains(name, "Dkb.bin"))
            dkbImage = name;
        else
            rest.push_back(name);
    }
    std::sort(rest.begin(), rest.end());
    return rest;
}

// Reads the first set's flash options and moves the sets and DKB names into
// the record; nothing is stored when the options cannot be read.
bool StoreSets(CBinFileReader& reader, InstanceParam& param, std::list<std::unique_ptr<FbfSet>>& sets,
               const std::string& dkbTim, const std::string& dkbImage)
{
    FbfOptions options;
    // The options come from the last file of the first set, and this is the only step here that
    // can refuse. It must stay ahead of every write to param. The list of sets must not be empty.
    if (!ReadFbfOptions(reader, sets.front()->Files.back(), options))
        return false;
    // Printed before the splice, which empties the local list.
    for (const auto& set : sets)
        PrintLog("FBF head:%s FBF:%s\n", set->Files.front().c_str(), set->Files.back().c_str());
    // Moves the sets behind those the record already has, without copying them.
    param.FbfSets.splice(param.FbfSets.end(), sets);
    param.DkbTimPath = dkbTim;
    param.DkbImagePath = dkbImage;
    param.PlatformType = options.platform;
    // Flags are only added: a zero in the header does not clear a bit already set in Command.
    // FlashType below likewise keeps its value when the NAND id is 0.
    if (options.eraseAll != 0)
        param.Command |= InstanceParam::kEraseAll;
    if (options.resetBbt != 0)
        param.Command |= InstanceParam::kResetBbt;
    if (options.nandId != 0)
        param.FlashType = 0;
    param.BadBlockReport = options.badBlockReport;
    param.CrcReport = options.crcReport;
    return true;
}

}  // namespace

bool LoadDownloadPackageEntries(CBinFileReader& reader, InstanceParam& param, std::vector<std::string>& names)
{
    std::string dkbTim;
    std::string dkbImage;
    std::vector<std::string> rest = TakeDkbNames(names, dkbTim, dkbImage);
    std::list<std::unique_ptr<FbfSet>> sets;
    if (!SingleSetByNames(rest, sets))
        return false;
    // Copied now because StoreSets moves the sets away, after which sets.front() would no longer
    // be valid.
    const std::list<std::string> used = sets.front()->Files;
    if (!StoreSets(reader, param, sets, dkbTim, dkbImage))
        return false;
    // What remains goes back sorted by name, not in index order, and without the DKB names, which
    // TakeDkbNames has already left out of rest.
    names.clear();
    for (const std::string& name : rest)
        if (std::find(used.begin(), used.end(), name) == used.end())
            names.push_back(name);
    return true;
}

bool LoadDownloadPackageEntries(CBinFileReader& reader, InstanceParam& param, std::vector<std::string>& names,
                                const PackageSetTable& table)
{
    std::string dkbTim;
    std::string dkbImage;
    std::vector<std::string> rest = TakeDkbNames(names, dkbTim, dkbImage);
    if (table.Sets.empty())
        return Refuse("has no FBF image set in its configuration", "cfg.ini");

    // File name -> entry name; a file name held twice names no one entry.
    std::map<std::string, std::string> entries;
    std::set<std::string> twice;
    for (const std::string& name : rest) {
        const size_t slash = name.rfind('/');
        const std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
        // The table gives bare file names while entries may carry folders: "a/x.bin" and "b/x.bin"
        // both map to "x.bin". The first stays in the map and the name is marked, which matters
        // only if a set asks for that file.
        if (!entries.emplace(file, name).second)
            twice.insert(file);
    }

    std::list<std::unique_ptr<FbfSet>> sets;
    std::set<std::string> used;
    for (const PackageSetRecord& record : table.Sets) {
        if (record.Files.empty())
            return Refuse("has an FBF image set without files", record.DdrPid + record.EmmcSize);
        auto set = std::make_unique<FbfSet>();
        for (size_t i = 0; i < record.Files.size(); ++i) {
            const std::string& file = record.Files[i];
            const fbfnames::Role role = fbfnames::Parse(file).role;
            // A folder is refused explicitly because Parse looks only at the part after the last
            // slash and would accept the path. Position decides the role: index 0 must be an NTIM,
            // every later one an FBF file.
            if (file.find('/') != std::string::npos || role != (i == 0 ? fbfnames::Role::Ntim : fbfnames::Role::Fbf))
                return Refuse("names a file that is not the NTIM or an FBF file of an image set", file);
            if (twice.count(file) != 0)
                return Refuse("holds more than one entry of the set file", file);
            const auto entry = entries.find(file);
            if (entry == entries.end())
                return Refuse("does not hold the set file", file);
            // The full entry name is stored, since the reader finds entries by it. Several sets
            // may name the same file; the used set then holds it once.
            set->Files.push_back(entry->second);
            used.insert(entry->second);
        }
        // Only a record with both names empty counts as untied. With just one of them given, the
        // names are kept as they are and the counts come from the table.
        const bool tiedToNoDdr = record.DdrPid.empty() && record.EmmcSize.empty();
        set->DdrPid = tiedToNoDdr ? "Reserve" : record.DdrPid;
        set->EmmcSize = tiedToNoDdr ? "Reserve" : record.EmmcSize;
        set->VendorDdrCount = tiedToNoDdr ? 1 : table.VendorDdrCount;
        set->EmmcSizeCount = tiedToNoDdr ? 1 : table.EmmcSizeCount;
        sets.push_back(std::move(set));
    }

    if (!StoreSets(reader, param, sets, dkbTim, dkbImage))
        return false;
    names.clear();
    for (const std::string& name : rest)
        if (used.count(name) == 0)
            names.push_back(name);
    return true;
}
