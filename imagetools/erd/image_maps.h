#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "imagetools/erd/erd_base.h"

// One image of an image-maps package: id, type, 64-bit flash address in two
// halves, partition and enable flag. Its words go into the IMAP package of
// its CImageMaps; it writes only its two section lines itself.
class CImageMapInfo : public CErdBase {
public:
    enum Field : unsigned { kImageId, kImageType, kFlashAddressLo, kFlashAddressHi, kPartition, kEnable };

    CImageMapInfo();
    // The copy starts without a TIM identifier; assignment leaves it alone.
    CImageMapInfo(const CImageMapInfo& other);
    using CErdBase::operator=;
    virtual CImageMapInfo& operator=(const CImageMapInfo& other);

    bool ParseText(std::istream& in, std::string line) override;
    bool WriteText(std::ostream& out, int flag) const override;
    uint32_t GetSize() const override;
    const std::string& GetSectionName() const override;
    const std::string& GetEndSectionName() const override;
    // Appends Image_ID, Type_ID, Flash_Address_Lo, Flash_Address_Hi and
    // Partition; the enable flag is not packed.
    uint32_t ToReservedPackage(CReservedPackageData& package) override;
    // The six values as numbers, nothing between them.
    virtual bool WriteNumbers(std::ostream& out) const;

    const std::string& GetTimId() const { return m_timId; }
    void SetTimId(const std::string& timId) { m_timId = timId; }

private:
    std::string m_timId;
};

// The image-maps package (tag IMAP): the count, then five words per map.
class CImageMaps : public CErdBase {
public:
    CImageMaps();
    // A copy holds the number of its maps as its NUM_MAPS value.
    CImageMaps(const CImageMaps& other);
    ~CImageMaps() override;
    using CErdBase::operator=;
    virtual CImageMaps& operator=(const CImageMaps& other);

    // The base's reset, then every map is dropped.
    void Reset() override;
    // Reads NUM_MAPS and the Image_Map_Info blocks up to End_Image_Maps.
    bool ParseText(std::istream& in, std::string line) override;
    // With flag 0 every map is written enabled. False, with nothing written,
    // when a line would be too long to read back.
    bool WriteText(std::ostream& out, int flag) const override;
    uint32_t GetSize() const override;
    const std::string& GetSectionName() const override;
    const std::string& GetEndSectionName() const override;
    uint32_t ToReservedPackage(CReservedPackageData& package) override;
    virtual bool WriteNumbers(std::ostream& out) const;

    std::vector<std::unique_ptr<CImageMapInfo>>& GetMapList() { return m_maps; }
    const std::vector<std::unique_ptr<CImageMapInfo>>& GetMapList() const { return m_maps; }

private:
    void SetCountFromMaps();

    std::vector<std::unique_ptr<CImageMapInfo>> m_maps;
};
