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
constexpr uint32_t kFirstDeviceHeaderOffset = 60;  // in the master block header
constexpr uint32_t kEraseAllFlash = 68;            // in the device header
constexpr uint32_t kResetBbt = 72;
constexpr uint32_t kFlashNandId = 76;
constexpr uint32_t kPlatformCode = 229;
constexpr uint32_t kBbcsEnabled = 230;
constexpr uint32_t kCrcsEnabled = 231;

bool Contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

bool Refuse(const char* what, const std::string& name)
{
    PrintErrorLog("Error: download package BinFile.bin %s: %s\n", what, name.c_str());
    return false;
}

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

// The pair's header is the first name when it contains "header", else the
// second one.
std::unique_ptr<FbfSet> MakeSet(const std::string& a, const std::string& b, std::string ddrPid,
                                std::string emmcSize)
{
    const bool aIsHeader = Contains(a, "header");
    return NewSet({aIsHeader ? a : b, aIsHeader ? b : a}, std::move(ddrPid), std::move(emmcSize));
}

// The FBF file name of number `n` of a set: "FBF0_h.bin" to "FBF9_h.bin",
// then "FBFa_h.bin" on, as the image preparation names them.
std::string NumberedFbfName(const std::string& folder, int n)
{
    const char number = static_cast<char>(n < 10 ? '0' + n : 'a' + n - 10);
    return folder + "FBF" + number + "_h.bin";
}

// A single set whose FBF files are numbered (the preparation's images did
// not fit one FBF file): the first name is "<folder>FBF0_h.bin" and the
// set's header "<folder>FBF_timheader.bin" or "<folder>FBF_Ntimheader.bin".
// Pairing the first two names would make "FBF1_h.bin" the header, so the set
// takes the header and every numbered file there is, in number order.
bool NumberedSet(const std::vector<std::string>& rest, std::list<std::unique_ptr<FbfSet>>& sets)
{
    const std::string& first = rest.front();
    const size_t slash = first.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : first.substr(0, slash + 1);
    if (first != NumberedFbfName(folder, 0))
        return false;
    auto has = [&](const std::string& name) { return std::binary_search(rest.begin(), rest.end(), name); };
    std::string header;
    for (const char* name : {"FBF_timheader.bin", "FBF_Ntimheader.bin"})
        if (has(folder + name))
            header = folder + name;
    if (header.empty())
        return false;
    std::list<std::string> files{header};
    for (int n = 0; n < 36 && has(NumberedFbfName(folder, n)); ++n)
        files.push_back(NumberedFbfName(folder, n));
    sets.push_back(NewSet(std::move(files), "Reserve", "Reserve"));
    return true;
}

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
    if (offset + size > reader.GetEntrySize(name))
        return false;
    return reader.Seek(name, static_cast<long>(offset), SEEK_SET) == 0 && reader.Read(buffer, 1, size, name) == size;
}

bool ReadFbfOptions(CBinFileReader& reader, const std::string& fbf, FbfOptions& options)
{
    if (!reader.Open("rb"))
        return Refuse("cannot be opened again to read", fbf);
    uint8_t master[fbf::kMasterHeaderSize];
    uint8_t device[fbf::kDeviceHeaderSize];
    bool ok = ReadAt(reader, fbf, kImageIdSize, master, sizeof master);
    if (ok) {
        const uint32_t deviceOffset = fbf::GetU32(master + kFirstDeviceHeaderOffset);
        ok = ReadAt(reader, fbf, uint64_t(deviceOffset) + kImageIdSize, device, sizeof device);
    }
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
    if (!ReadFbfOptions(reader, sets.front()->Files.back(), options))
        return false;
    for (const auto& set : sets)
        PrintLog("FBF head:%s FBF:%s\n", set->Files.front().c_str(), set->Files.back().c_str());
    param.FbfSets.splice(param.FbfSets.end(), sets);
    param.DkbTimPath = dkbTim;
    param.DkbImagePath = dkbImage;
    param.PlatformType = options.platform;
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
    if (rest.size() < 2)
        return Refuse("holds no FBF file and FBF header pair", rest.empty() ? std::string("(none)") : rest.front());

    std::list<std::unique_ptr<FbfSet>> sets;
    size_t used = 0;

    if (Contains(rest.front(), "0x")) {
        // One set per DDR and eMMC variant: every name pairs with the next.
        for (; used < rest.size(); used += 2) {
            const std::string& a = rest[used];
            const size_t p = a.find("0x");
            if (p == std::string::npos)
                return Refuse("names an FBF set without a DDR id", a);
            if (a.size() - p < 6)
                return Refuse("names an FBF set with a DDR id shorter than six characters", a);
            if (used + 1 == rest.size())
                return Refuse("has an FBF set name without its pair", a);
            sets.push_back(MakeSet(a, rest[used + 1], a.substr(p, 6), a.substr(p + 6, 6)));
        }
    } else if (NumberedSet(rest, sets)) {
        for (const std::string& file : sets.front()->Files)
            rest.erase(std::find(rest.begin(), rest.end(), file));
    } else {
        sets.push_back(MakeSet(rest[0], rest[1], "Reserve", "Reserve"));
        used = 2;
    }

    if (!StoreSets(reader, param, sets, dkbTim, dkbImage))
        return false;
    names.assign(rest.begin() + static_cast<std::ptrdiff_t>(used), rest.end());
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
            if (file.find('/') != std::string::npos || role != (i == 0 ? fbfnames::Role::Ntim : fbfnames::Role::Fbf))
                return Refuse("names a file that is not the NTIM or an FBF file of an image set", file);
            if (twice.count(file) != 0)
                return Refuse("holds more than one entry of the set file", file);
            const auto entry = entries.find(file);
            if (entry == entries.end())
                return Refuse("does not hold the set file", file);
            set->Files.push_back(entry->second);
            used.insert(entry->second);
        }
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
