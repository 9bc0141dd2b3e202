/*
 * Pins down how CImageDescription holds an image's fields as text, numbers and flags, and which
 * operations keep those fields consistent. Each id is stored with a hexadecimal tag, and setting
 * either one rewrites the other. The copy constructor carries the hash over, while assignment
 * clears it in the target. The changed flag is sticky: some setters raise it, others leave it
 * alone, and SetChanged(false) lowers it.
 */
#include "imagetools/base/image_description.h"

#include <gtest/gtest.h>

#include <string>

namespace image_description_test {

TEST(ImageDescription, ConstructionValues)
{
    const CImageDescription image;
    EXPECT_EQ(image.GetImageId(), "");
    // The tag starts empty and not as all ones: "0xFFFFFFFF" appears for the image's own id only
    // once an id has been set, even to "". The next id differs, starting as "<None>" with its tag
    // filled in.
    EXPECT_EQ(image.GetImageIdTag(), "");
    EXPECT_EQ(image.GetNextImageId(), "<None>");
    EXPECT_EQ(image.GetNextImageIdTag(), "0xFFFFFFFF");
    EXPECT_EQ(image.GetTimFlashEntryAddress(), "0x00000000");
    EXPECT_EQ(image.GetFlashEntryAddress(), "0x0000000000");
    EXPECT_EQ(image.GetFlashEntryBlockAddress(), "0x00000000");
    EXPECT_EQ(image.GetLoadAddress(), "0x00000000");
    EXPECT_EQ(image.GetImageSizeToCrc(), "0");
    EXPECT_EQ(image.GetImageEraseSize(), 0u);
    EXPECT_EQ(image.GetTimIncluded(), 0u);
    EXPECT_FALSE(image.IsChanged());
    EXPECT_FALSE(image.GetImageEnable());
    EXPECT_FALSE(image.IsConcatenatedWithTim());
    for (uint32_t word : image.GetImageHash())
        EXPECT_EQ(word, 0u);
}

TEST(ImageDescription, IdSettersKeepTheTagsInStep)
{
    const struct {
        const char* id;
        const char* tag;
    } ids[] = {{"OBMI", "0x4F424D49"}, {"<None>", "0xFFFFFFFF"}, {"", "0xFFFFFFFF"}, {"AB", "0x00004142"}};
    for (const auto& c : ids) {
        SCOPED_TRACE(c.id);
        CImageDescription image;
        image.SetImageId(c.id);
        EXPECT_EQ(image.GetImageId(), c.id);
        EXPECT_EQ(image.GetImageIdTag(), c.tag);
        EXPECT_TRUE(image.IsChanged());
    }

    CImageDescription image;
    image.SetNextImageId("0xFFFFFFFF");
    EXPECT_EQ(image.GetNextImageId(), "<None>");
    EXPECT_EQ(image.GetNextImageIdTag(), "0xFFFFFFFF");
    image.SetNextImageId("TIMH");
    EXPECT_EQ(image.GetNextImageIdTag(), "0x54494D48");
    image.SetNextImageId("");
    EXPECT_EQ(image.GetNextImageIdTag(), "0xFFFFFFFF");

    image.SetImageIdTag("0x54494D48");
    EXPECT_EQ(image.GetImageId(), "TIMH");
    EXPECT_EQ(image.GetImageIdTag(), "0x54494D48");
    image.SetImageIdTag("0x00004142");
    // The explicit length keeps the two leading zero bytes, which would otherwise end the literal
    // at once. So "AB" does not survive a round trip through its tag: it comes back as four
    // characters.
    EXPECT_EQ(image.GetImageId(), std::string("\0\0AB", 4));
    image.SetImageIdTag("0xFFFFFFFF");
    // Setting the all-ones tag yields four 0xFF bytes, not "<None>"; only the id setters know that
    // name.
    EXPECT_EQ(image.GetImageId(), std::string(4, '\xFF'));
    image.SetImageIdTag("junk");
    EXPECT_EQ(image.GetImageId(), std::string(4, '\0'));
    image.SetNextImageIdTag("0x4F424D49");
    EXPECT_EQ(image.GetNextImageId(), "OBMI");
    EXPECT_EQ(image.GetNextImageIdTag(), "0x4F424D49");
}

TEST(ImageDescription, CopyKeepsTheHashAssignmentClearsIt)
{
    CImageDescription source;
    source.SetImageId("OSLO");
    source.SetImageFilePath("/images/os.bin");
    source.SetImageSize(1234);
    source.SetImageSizeToHashText("0xFFFFFFFF");
    source.SetTimIncluded(3);
    source.SetImageEnable(true);
    source.GetImageHash()[0] = 0xDEADBEEF;
    source.GetImageHash()[15] = 0x12345678;

    const CImageDescription copy(source);
    EXPECT_EQ(copy.GetImageHash(), source.GetImageHash());
    EXPECT_EQ(copy.GetImageId(), "OSLO");

    CImageDescription assigned;
    // A nonzero word in the target shows that assignment clears the old hash, not merely skips
    // copying the new one.
    assigned.GetImageHash()[3] = 7;
    assigned = source;
    EXPECT_EQ(assigned.GetImageHash(), CImageDescription::ImageHash{});
    EXPECT_EQ(assigned.GetImageId(), "OSLO");
    EXPECT_EQ(assigned.GetImageIdTag(), source.GetImageIdTag());
    EXPECT_EQ(assigned.GetImageFilePath(), "/images/os.bin");
    EXPECT_EQ(assigned.GetImageSize(), 1234u);
    EXPECT_EQ(assigned.GetImageSizeToHashText(), "0xFFFFFFFF");
    EXPECT_EQ(assigned.GetTimIncluded(), 3u);
    EXPECT_TRUE(assigned.GetImageEnable());
    EXPECT_TRUE(assigned.IsChanged());

    // Self-assignment has to leave the object untouched; clearing the hash here would lose the
    // only copy.
    CImageDescription& self = source;
    source = self;
    EXPECT_EQ(source.GetImageHash()[0], 0xDEADBEEFu);
}

TEST(ImageDescription, OnlyMarkingSettersSetChanged)
{
    // The setters that do not mark run first, since one marking call would hide their effect.
    CImageDescription image;
    image.SetImageEnable(true);
    image.SetTimIncluded(2);
    image.SetConcatenatedWithTim(true);
    image.SetImageSizeToHashText("0x100");
    EXPECT_FALSE(image.IsChanged());

    image.SetPartitionNumber(1);
    EXPECT_TRUE(image.IsChanged());
    image.SetChanged(false);
    image.SetLoadAddress("0x1000");
    EXPECT_TRUE(image.IsChanged());
}

}  // namespace image_description_test
