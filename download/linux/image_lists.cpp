/*
 * Builds the lists of image files for a download, checks them against the TIM header and later
 * finds the list or file that fits a device. PrepareDownloadImage fills m_fbfImageSets with
 * entries whose id is still 0; downloadImageList reads the ids from the files, so it has to run on
 * such a list before FindImageFile can look up an id there. The select methods hand out plain
 * pointers into sets the engine owns, and these end with ClearImageLists. Building and checking
 * print their failures and return false; the lookups return 0 for found.
 */
#include "download/linux/download_engine.h"
#include "download/linux/boot_rom_versions.h"
#include "download/linux/engine_common.h"
#include "imagetools/base/text_utils.h"
#include "imagetools/base/tim_definitions.h"

#include <algorithm>
#include <cstring>

using namespace engine_detail;

// ---- Image lists --------------------------------------------------------------

bool CDownloadEngine::PrepareDownloadImage(InstanceParam* param) {
    // At least one FBF set is needed: the boot ROM list is built from the first one, and front()
    // at the end relies on it.
    if (param->FbfSets.empty()) return false;
    bool first = true;
    for (const auto& fbf : param->FbfSets) {
        // Each set overwrites both counts, so the last set's values remain and later steer
        // SelectImageSet.
        m_ddrCount = fbf->VendorDdrCount;
        m_emmcCount = fbf->EmmcSizeCount;
        auto set = std::make_unique<ImageSet>();
        for (const std::string& name : fbf->Files) {
            if (!m_reader.Exists(name)) {
                std::printf("File %s can't exist\n", name.c_str());
                return false;
            }
            set->entries.push_back({0, name});
        }
        set->ddrId = fbf->DdrPid;
        set->emmcSize = fbf->EmmcSize;
        m_fbfImageSets.push_back(std::move(set));
        // The boot ROM images come from param and not from the set, so one list is built, with the
        // first set's DDR id and eMMC size.
        if (!first) continue;
        first = false;
        auto rom = std::make_unique<ImageSet>();
        rom->ddrId = fbf->DdrPid;
        rom->emmcSize = fbf->EmmcSize;
        struct BootImage {
            uint32_t id;
            const std::string& path;
            bool wanted;
            const char* missing;
            bool required;
        };
        const int p = m_platformType;
        // An image is taken when the platform type wants it and its path is not empty. Type 10,
        // for example, wants QSM and TZI but not OBM; type 2 wants OBM and QSM but not TZI.
        const BootImage images[] = {
            {kTimh, param->DkbTimPath, true, "DKB Tim header file", true},
            {kDkbi, param->DkbImagePath, true, "DKB Bin file", true},
            {kObmi, param->ObmImagePath, p == 2, "OBM Bin file", true},
            {kQsmi, param->QsmImagePath, p == 2 || p == 5 || p == 10 || p == 13 || p == 14 || p == 17 || p == 18,
             "QSM Bin file", false},
            {kTzii, param->TzImagePath, p == 10 || p == 13 || p == 14 || p == 16 || p == 17 || p == 18 || p == 19,
             "TZI Bin file", true},
        };
        for (const BootImage& image : images) {
            if (!image.wanted || image.path.empty()) continue;
            if (!m_reader.Exists(image.path)) {
                std::printf("%s %s is not exist ", image.missing, image.path.c_str());
                if (image.required) return false;
            }
            rom->entries.push_back({image.id, image.path});
        }
        m_bootRomLists.push_back(std::move(rom));
    }
    m_bootRomImageSet = m_bootRomLists.front().get();
    std::printf("Prepared download image\n");
    return true;
}

// Finds the one TIM of each set and makes sure that the ids it lists and the supplied files match
// in both directions, filling in each entry's id on the way.
bool CDownloadEngine::downloadImageList(std::list<std::unique_ptr<ImageSet>>& list) {
    for (auto& set : list) {
        ImageEntry* tim = nullptr;
        for (ImageEntry& entry : set->entries) {
            m_reader.Open("rb");
            // Zeroed, so a read that brings nothing gives 0 and is not taken for a TIM.
            uint8_t word[4] = {};
            m_reader.Seek(entry.name, 4, SEEK_SET);
            m_reader.Read(word, 1, 4, entry.name);
            const uint32_t value = Le32(word);
            std::printf("TIMH=0x%x dwTimId=0x%x le32toh(dwTimId)=0x%x\n", kTimh, value, value);
            if (value == kTimh) {
                if (tim) {
                    std::printf("Find two Tim image in downloadImageList\n");
                    return false;
                }
                tim = &entry;
                entry.id = kTimh;
            }
        }
        if (!tim) {
            std::printf("\nA Tim image file was not supplied! Exiting program.\n");
            return false;
        }
        if (!m_reader.Exists(tim->name)) {
            std::printf("\n_tfopen failed to open Tim file: %s.\n", tim->name.c_str());
            return false;
        }
        const uint32_t timSize = m_reader.GetEntrySize(tim->name);
        uint8_t header[kTimHeaderSize] = {};
        m_reader.Seek(tim->name, 0, SEEK_SET);
        // The size and the full read are both tested, so the fields at offsets 0 and 44 are never
        // taken from a partial header.
        if (timSize < kTimHeaderSize || m_reader.Read(header, 1, kTimHeaderSize, tim->name) != kTimHeaderSize) {
            std::printf("\n_tfopen failed to open Tim file: %s.\n", tim->name.c_str());
            return false;
        }
        const uint32_t version = Le32(header);
        const uint32_t count = Le32(header + 44);  // NumImages
        std::printf("Number of Images listed in TIM: %d\n", int(count));
        // The TIM counts itself: the entries include the TIM file, so a TIM with two other images
        // has to say 3.
        if (count != set->entries.size()) {
            std::printf("Number of Images listed in TIM is %u, but %zu image files are supplied.\n", count,
                        set->entries.size());
            return false;
        }
        const size_t recordSize = TimRecordSize(version);
        if (recordSize == 0) {
            std::printf("\nTim Version is unknown:0X%X\n", version);
            return false;
        }
        // The records must lie inside the TIM entry.
        if (count == 0 || kTimHeaderSize + uint64_t(count) * recordSize > timSize) {
            std::printf("Number of Images listed in TIM: %d does not fit the TIM file %s\n", int(count),
                        tim->name.c_str());
            return false;
        }
        std::vector<uint32_t> listed;
        // Records follow the 56-byte header back to back, each beginning with its image id. With
        // records of 60 bytes, the third id would be read at 56 + 2 * 60 = 176.
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t id[4] = {};
            m_reader.Seek(tim->name, uint32_t(kTimHeaderSize + i * recordSize), SEEK_SET);
            m_reader.Read(id, 1, 4, tim->name);
            listed.push_back(Le32(id));
        }
        for (ImageEntry& entry : set->entries) {
            if (&entry == tim) continue;
            uint8_t id[4] = {};
            m_reader.Seek(entry.name, 0, SEEK_SET);
            m_reader.Read(id, 1, 4, entry.name);
            entry.id = Le32(id);
            if (std::find(listed.begin(), listed.end(), entry.id) == listed.end()) {
                std::printf("Tim don't contain ImageId 0X%X, imageFile:%s", entry.id, entry.name.c_str());
                return false;
            }
        }
        // The reverse check is needed too: if the TIM lists A, B and C and the files are A, B and
        // B, the counts agree and the loop above passes, but C has no file.
        for (uint32_t id : listed) {
            if (std::none_of(set->entries.begin(), set->entries.end(), [id](const ImageEntry& e) { return e.id == id; })) {
                std::printf("Tim contains imageId 0X%X, but the image file don't exist.", id);
                return false;
            }
        }
    }
    return true;
}

// Returns 0 when the table has no row for the platform type, 1 when its row does not match and 2
// when it does. The table's texts are searched for inside the given strings, so longer strings
// still match.
int CDownloadEngine::CheckBootRomVersion(int platformType, const char* date, const char* version,
                                         const char* processor) {
    for (size_t i = 0; i < kBootRomVersionTableSize; ++i) {
        const BootRomVersionEntry& row = kBootRomVersionTable[i];
        // The first row with this platform type decides; later rows of the same type are not
        // looked at.
        if (row.platformType != platformType) continue;
        if (!std::strstr(date, row.date) || !std::strstr(processor, row.processor) ||
            !std::strstr(version, row.version))
            return 1;
        return 2;
    }
    return 0;
}

// A single set is taken without any comparison. Otherwise 1 means an unknown vendor or no matching
// set, and *chosen is left as it was.
int CDownloadEngine::SelectImageSetByDdr(uint32_t vendor, uint32_t sizeCode, const ImageSet** chosen) {
    if (m_fbfImageSets.size() == 1) {
        *chosen = m_fbfImageSets.front().get();
        return 0;
    }
    if (!TimDefinitions::FindDdrVendor(vendor)) return 1;
    // The vendor goes above the low eight bits: vendor 0x12 and size code 0x34 give 0x1234,
    // compared with the set's DDR id read as a number.
    const uint32_t key = vendor << 8 | sizeCode;
    for (const auto& set : m_fbfImageSets) {
        if (StringToUInt32(set->ddrId) == key) {
            *chosen = set.get();
            return 0;
        }
    }
    return 1;
}

int CDownloadEngine::SelectImageSet(uint32_t vendor, uint32_t sizeCode, uint32_t emmcGiB, const ImageSet** chosen) {
    if (m_fbfImageSets.size() == 1) {
        *chosen = m_fbfImageSets.front().get();
        return 0;
    }
    if (!TimDefinitions::FindDdrVendor(vendor)) return 1;
    const uint32_t key = vendor << 8 | sizeCode;
    const int d = m_ddrCount, e = m_emmcCount;
    const bool byDdr = d > 0;
    const bool byEmmc = e > 1;
    // DDR is compared when its count is above 0, eMMC size only when its count is above 1. Counts
    // of 2 and 1 compare DDR alone, 0 and 2 eMMC alone, 2 and 2 both; 0 and 1 leave nothing to
    // choose by and give 3.
    if (!(d > 0 && e >= 1) && !(d == 0 && e > 1)) return 3;
    for (const auto& set : m_fbfImageSets) {
        std::string size = set->emmcSize;
        const bool ddrOk = !byDdr || StringToUInt32(set->ddrId) == key;
        // The set's size in bytes becomes whole GiB, rounded down: 8589934592 >> 30 is 8.
        const bool emmcOk = !byEmmc || (StringToUInt64(size) >> 30) == emmcGiB;
        if (ddrOk && emmcOk) {
            *chosen = set.get();
            return 0;
        }
    }
    return 1;
}

// The first entry with the id wins; output is untouched when 1 is returned.
int CDownloadEngine::FindImageFile(uint32_t id, std::string& output, const ImageSet& set) {
    for (const ImageEntry& entry : set.entries) {
        if (entry.id == id) {
            output = entry.name;
            return 0;
        }
    }
    return 1;
}

void CDownloadEngine::ClearImageLists() {
    m_bootRomLists.clear();
    m_fbfImageSets.clear();
    // This pointed into m_bootRomLists, whose sets are gone by now.
    m_bootRomImageSet = nullptr;
}

