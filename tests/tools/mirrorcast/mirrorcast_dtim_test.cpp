// The DTIM images Mirrorcast adds from a TIM's image maps: names, types,
// address forms and the hash algorithm they take from the TIMH image.
#include <gtest/gtest.h>

#include "imagetools/base/image_description.h"
#include "imagetools/erd/image_maps.h"
#include "imagetools/tim/tim_descriptor.h"
#include "support/test_support.h"
#include "tools/mirrorcast/mirrorcast.h"

namespace {

// Feeds image maps to CMirrorcast::AppendImageMapDtims and checks the DTIM image descriptions it
// appends. A test describes its maps with this struct, puts them into a TIM descriptor, and passes
// that with a list of image pointers and an owner vector. The list does not own its images, so the
// owner vector must live as long as the list is read. The DTIM files have to exist on disk
// beforehand, because the call takes their size and refuses absent ones.
struct MapFields {
    std::string type;
    std::string address;
    std::string partition;
};

// Puts all given maps into one package, in order, and moves it into the TIM, which owns it from
// then on.
void AddMaps(CTimDescriptor& tim, const std::vector<MapFields>& fields)
{
    auto maps = std::make_unique<CImageMaps>();
    for (const MapFields& f : fields) {
        auto map = std::make_unique<CImageMapInfo>();
        map->SetFieldValue(CImageMapInfo::kImageId, "0x54494D31");
        map->SetFieldValue(CImageMapInfo::kImageType, f.type);
        map->SetFieldValue(CImageMapInfo::kFlashAddressLo, f.address);
        map->SetFieldValue(CImageMapInfo::kPartition, f.partition);
        maps->GetMapList().push_back(std::move(map));
    }
    tim.GetExtendedReservedData().Packages.push_back(std::move(maps));
}

// Every image gets SHA-512, so a DTIM without an algorithm shows that only the TIMH image's choice
// is copied.
CImageDescription Image(const std::string& id, const std::string& path)
{
    CImageDescription image;
    image.SetImageId(id);
    image.SetImageFilePath(path);
    image.SetHashAlgorithmId("SHA-512");
    return image;
}

TEST(MirrorcastDtims, MapsBecomeDtimImagesFromTheBootLoadersFolder)
{
    it::TempDir dir;
    for (const char* name : {"DTim.Primary", "DTim.Recovery", "DTim.CP", "DTim.CustType3"})
        it::WriteFile(dir / name, it::RandomBytes(64, 1));
    // The TIMH and OBMI paths lie in different folders on purpose: the DTIM paths must follow
    // OBMI's.
    CImageDescription timh = Image("TIMH", "/elsewhere/tim.bin");
    CImageDescription obmi = Image("OBMI", dir / "obm.bin");
    // With flag 0 the address is cut to its low 32 bits, so 0x1234500000 becomes 0x34500000, and
    // the TIM address is that byte address. With flag 1 all ten digits stay and the TIM address is
    // the block number. A block is 512 bytes: 0x1234500000 / 0x200 = 0x091A2800.
    const struct {
        uint32_t flag;
        MapFields map;
        std::string name;
        uint32_t timIncluded;
        std::string address, block, timAddress;
    } cases[] = {
        {0, {"0", "0x1234500000", "0x2"}, "DTim.Primary", 2, "0x34500000", "0x001A2800", "0x34500000"},
        {1, {"1", "0x1234500000", "1"}, "DTim.Recovery", 3, "0x1234500000", "0x091A2800", "0x091A2800"},
        {1, {"2", "0x400", "0"}, "DTim.CP", 4, "0x0000000400", "0x00000002", "0x00000002"},
        {0, {"12", "0x200", "0"}, "DTim.CustType3", 12, "0x00000200", "0x00000001", "0x00000200"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new TIM for each case keeps the maps of earlier cases out of this one.
        CTimDescriptor tim;
        AddMaps(tim, {c.map});
        std::vector<CImageDescription*> images = {&timh, &obmi};
        std::vector<std::unique_ptr<CImageDescription>> owned;
        ASSERT_TRUE(CMirrorcast::AppendImageMapDtims(images, tim, c.flag, owned));
        // Stops before index 2 is read if nothing was appended.
        ASSERT_EQ(images.size(), 3u);
        const CImageDescription& dtim = *images[2];
        EXPECT_EQ(dtim.GetImageFilePath(), dir / c.name);
        EXPECT_EQ(dtim.GetImageId(), "0x54494D31");
        EXPECT_EQ(dtim.GetTimIncluded(), c.timIncluded);
        EXPECT_EQ(dtim.GetFlashEntryAddress(), c.address);
        EXPECT_EQ(dtim.GetFlashEntryBlockAddress(), c.block);
        EXPECT_EQ(dtim.GetTimFlashEntryAddress(), c.timAddress);
        EXPECT_EQ(dtim.GetImageFileType(), "DTIM");
        EXPECT_EQ(dtim.GetImageSize(), 64u);
        EXPECT_EQ(dtim.GetLoadAddress(), "0xFFFFFFFF");
        EXPECT_EQ(dtim.GetImageSizeToHash(), 0xFFFFFFFFu);
        // Base 0 reads the partition as the case spells it, "0x2" as well as "1".
        EXPECT_EQ(dtim.GetPartitionNumber(), std::stoul(c.map.partition, nullptr, 0));
        EXPECT_EQ(dtim.GetHashAlgorithmId(), "SHA-512");
        EXPECT_TRUE(dtim.GetImageEnable());
    }

    // Without a TIMH image there is no hash algorithm to copy.
    CTimDescriptor tim;
    AddMaps(tim, {{"0", "0x0", "0"}});
    std::vector<CImageDescription*> images = {&obmi};
    std::vector<std::unique_ptr<CImageDescription>> owned;
    ASSERT_TRUE(CMirrorcast::AppendImageMapDtims(images, tim, 1, owned));
    EXPECT_EQ(images.back()->GetHashAlgorithmId(), "");
}

// The maps are handled in order and the first bad one ends the call. The image added before it
// stays in the list, giving OBMI plus one, and the valid third map is not reached.
TEST(MirrorcastDtims, TypesWithoutADtimAndMissingFilesStopAfterTheImagesBefore)
{
    it::TempDir dir;
    it::WriteFile(dir / "DTim.Primary", it::RandomBytes(8, 1));
    CImageDescription obmi = Image("OBMI", dir / "obm.bin");
    for (const char* type : {"3", "9"}) {
        CTimDescriptor tim;
        AddMaps(tim, {{"0", "0x0", "0"}, {type, "0x0", "0"}, {"0", "0x0", "0"}});
        std::vector<CImageDescription*> images = {&obmi};
        std::vector<std::unique_ptr<CImageDescription>> owned;
        EXPECT_FALSE(CMirrorcast::AppendImageMapDtims(images, tim, 1, owned)) << type;
        EXPECT_EQ(images.size(), 2u) << type;
    }
    CTimDescriptor tim;
    // Type 1 needs DTim.Recovery, which this folder does not hold, so nothing is added and only
    // OBMI remains.
    AddMaps(tim, {{"1", "0x0", "0"}});
    std::vector<CImageDescription*> images = {&obmi};
    std::vector<std::unique_ptr<CImageDescription>> owned;
    EXPECT_FALSE(CMirrorcast::AppendImageMapDtims(images, tim, 1, owned));
    EXPECT_EQ(images.size(), 1u);
}

}  // namespace
