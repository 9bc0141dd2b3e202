/*
 * Checks CTimDescriptor, which holds a TIM's header, images, keys, reserved data and signing key.
 * The tests cover the computed lengths, the chain that links each image to the next, the change
 * flag, and what a reset or a copy keeps. Much of the state is reached through references to the
 * owned lists, so several tests edit a list directly and then check what the descriptor does or
 * does not notice. The last test makes an assignment throw halfway and expects the target to be
 * untouched.
 */
#include "imagetools/tim/tim_descriptor.h"

#include "imagetools/tim/rsa_key.h"

#include <gtest/gtest.h>

#include "imagetools/erd/pretending_package.h"

namespace tim_descriptor_test {

// Makes an image with nothing but its id set, which is all that the chain and copy tests look at.
std::unique_ptr<CImageDescription> Image(const std::string& id)
{
    auto image = std::make_unique<CImageDescription>();
    image->SetImageId(id);
    return image;
}

// The length is 56 bytes plus the image records and reserved bytes; a trusted TIM adds its key
// records and 812 bytes. An image takes 60, 64, 96 or 108 bytes depending on the version. The
// second row gives 56 + 2 * 96 + 100 + 596 + 812 = 1756.
TEST(TimDescriptor, TimLengthFollowsTheVersionTable)
{
    struct Case {
        uint32_t version, images, keys, reserved;
        bool trusted, pad;
        uint32_t minimum, expected;
    } cases[] = {
        {0x30201, 3, 0, 0, false, false, 0, 56 + 3 * 64},
        {0x30400, 2, 1, 100, true, false, 0, 56 + 192 + 100 + 596 + 812},
        {0x301FF, 1, 0, 0, false, true, 512, 512},
        {0x301FF, 1, 0, 0, false, false, 512, 56 + 60},
        {0x30500, 1, 1, 0, true, false, 0, 56 + 108 + 596 + 812},
        {0x30380, 1, 1, 0, true, false, 0, 56 + 64 + 564 + 812},
        {0x30250, 1, 2, 0, true, false, 0, 56 + 64 + 2 * 560 + 812},
        {0x30480, 1, 0, 0, false, false, 0, 56 + 108},  // refused by the writer, sized all the same
        {0x30400, 1, 5, 0, false, false, 0, 56 + 96},   // keys count only for a trusted TIM
    };
    for (const Case& c : cases) {
        // No images or keys are added, since the length is worked out from the counts in the
        // header and not from the lists.
        CTimDescriptor d;
        d.GetTimHeader().Version = c.version;
        d.GetTimHeader().NumImages = c.images;
        d.GetTimHeader().NumKeys = c.keys;
        d.GetTimHeader().SizeOfReserved = c.reserved;
        d.SetTrusted(c.trusted);
        // The minimum applies only when padding is asked for: 56 + 60 = 116 grows to 512 in one
        // row and stays 116 in the next.
        EXPECT_EQ(d.GetTimLength(c.pad, c.minimum), c.expected) << std::hex << c.version;
    }
}

TEST(TimDescriptor, SizeOfReservedCountsFramingAndExtraBytes)
{
    CTimDescriptor d;
    EXPECT_EQ(d.GetSizeOfReserved(), 0u);
    auto package = std::make_unique<CReservedPackageData>();
    package->SetPackageId("0x55415254");
    package->AddData("0x1", "");
    package->AddData("0x2", "");
    d.GetReservedDataList().push_back(std::move(package));
    // Without packages the size is 0, so the framing is counted only once there is something to
    // frame.
    EXPECT_EQ(d.GetSizeOfReserved(), 16u + 16u);
    const uint8_t extra[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_TRUE(d.SetExtraReservedBytes(extra, sizeof extra));
    // Extra bytes are added as they are, without rounding up to a word: 32 + 6 = 38.
    EXPECT_EQ(d.GetSizeOfReserved(), 32u + 6u);
    std::vector<uint8_t> tooMany(CTimDescriptor::kExtraReservedCapacity + 1);
    EXPECT_FALSE(d.SetExtraReservedBytes(tooMany.data(), tooMany.size()));
    // The refused oversize call leaves the six earlier bytes in place.
    EXPECT_EQ(d.GetExtraReservedCount(), 6u);
}

// A new descriptor already has a DTIM key, but Reset removes it, so code that runs after a reset
// must expect a null pointer. The version, issue date and OEM id return to defaults and the images
// are dropped, while the FFOS type survives.
TEST(TimDescriptor, ResetDropsTheDtimKeyAndKeepsTheFfosType)
{
    CTimDescriptor d;
    ASSERT_NE(d.GetDtimKey(), nullptr);
    EXPECT_EQ(d.GetDtimKey()->GetEncryptAlgorithmIdValue(), 3u);
    EXPECT_EQ(d.GetDsRecord().HashAlgorithmID(), 20u);
    EXPECT_EQ(d.GetTimHeader().Reserved0, 0xFFFFFFFFu);
    d.SetFfosType("YAFFS");
    d.GetImageList().push_back(Image("TIMH"));
    d.Reset();
    EXPECT_EQ(d.GetDtimKey(), nullptr);
    EXPECT_EQ(d.GetFfosType(), "YAFFS");
    EXPECT_EQ(d.GetTimVersion(), "0x030201");
    EXPECT_EQ(d.GetIssueDate(), "0x08042008");
    EXPECT_EQ(d.GetOemUniqueId(), "0xFEDCBA98");
    EXPECT_EQ(d.GetImageCount(), 0);
    EXPECT_TRUE(d.IsHeaderChanged());
}

TEST(TimDescriptor, ImageChainEditing)
{
    CTimDescriptor d;
    EXPECT_EQ(d.GetImage(0), nullptr);
    ASSERT_TRUE(d.AddImage(Image("OBMI")));
    ASSERT_TRUE(d.AddImage(Image("DKBI")));
    ASSERT_TRUE(d.AddImage(Image("TIMH")));  // goes to the front
    EXPECT_FALSE(d.AddImage(nullptr));
    ASSERT_EQ(d.GetImageCount(), 3);
    EXPECT_EQ(d.GetImage(0)->GetImageId(), "TIMH");
    EXPECT_EQ(d.GetImage(1)->GetNextImageId(), "DKBI");
    EXPECT_EQ(d.GetImage(2)->GetNextImageId(), "<None>");
    // With three images, index 5 still gives the last one instead of null; a negative index does
    // give null.
    EXPECT_EQ(d.GetImage(5)->GetImageId(), "DKBI");
    EXPECT_EQ(d.GetImage(-1), nullptr);

    // Deleting hands the image to the caller and closes the gap in the chain: TIMH pointed to OBMI
    // and now names DKBI.
    std::unique_ptr<CImageDescription> removed = d.DeleteImage(d.GetImage(1));
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(removed->GetImageId(), "OBMI");
    EXPECT_EQ(d.GetImage(0)->GetNextImageId(), "DKBI");
    // The image no longer belongs to the descriptor, so a second delete finds nothing and returns
    // null.
    EXPECT_EQ(d.DeleteImage(removed.get()), nullptr);

    // Adding to the list directly bypasses AddImage, so the links are brought up to date by a
    // separate RelinkImages call.
    d.GetImageList().push_back(Image("ZZZZ"));
    d.RelinkImages();
    EXPECT_EQ(d.GetImage(0)->GetNextImageId(), "DKBI");
    EXPECT_EQ(d.GetImage(1)->GetNextImageId(), "ZZZZ");
    EXPECT_EQ(d.GetImage(2)->GetNextImageId(), "<None>");
}

TEST(TimDescriptor, ChangeTrackingIgnoresOwnedObjectFlags)
{
    CTimDescriptor d;
    d.GetImageList().push_back(Image("TIMH"));
    d.SetChanged(false);
    d.GetImage(0)->SetLoadAddress("0x1000");
    EXPECT_TRUE(d.GetImage(0)->IsChanged());
    // The descriptor's flag does not gather those of its images, so a caller who wants to know of
    // any change has to ask the images as well.
    EXPECT_FALSE(d.IsChanged());
    d.SetFfosType("x");
    EXPECT_FALSE(d.IsChanged());
    d.SetIssueDate("0x01012020");
    EXPECT_TRUE(d.IsChanged());
    // Clearing works differently from reading: it also reaches the owned images.
    d.SetChanged(false);
    EXPECT_FALSE(d.GetImage(0)->IsChanged());
}

TEST(TimDescriptor, CopiesAreDeep)
{
    CTimDescriptor a;
    a.SetTimVersion("0x00030400");
    a.GetTimHeader().Version = 0x30400;
    a.GetImageList().push_back(Image("TIMH"));
    a.GetImage(0)->GetImageHash()[0] = 0x1234;
    auto key = std::make_unique<CRSAKey>();
    key->SetKeyIdTag("JTAG");
    a.GetKeyList().push_back(std::move(key));
    a.GetExtendedReservedData().AddClockEnableRecord({3, 0x11});
    const uint8_t extra[4] = {9, 9, 9, 9};
    a.SetExtraReservedBytes(extra, 4);

    CTimDescriptor b(a);
    CTimDescriptor c;
    // The target starts with an image of its own, so the count of one below shows that assignment
    // replaces the list and does not append to it.
    c.GetImageList().push_back(Image("OLD1"));
    c = a;
    for (CTimDescriptor* copy : {&b, &c}) {
        EXPECT_EQ(copy->GetTimVersion(), "0x00030400");
        EXPECT_EQ(copy->GetTimHeader().Version, 0x30400u);
        ASSERT_EQ(copy->GetImageCount(), 1);
        // Different addresses with equal contents show that the objects were copied and are not
        // shared.
        EXPECT_NE(copy->GetImage(0), a.GetImage(0));
        EXPECT_EQ(copy->GetImage(0)->GetImageHash()[0], 0x1234u);  // copy-constructed images keep hashes
        ASSERT_EQ(copy->GetKeyList().size(), 1u);
        EXPECT_NE(copy->GetKeyList()[0].get(), a.GetKeyList()[0].get());
        EXPECT_EQ(copy->GetKeyList()[0]->GetKeyTag(), "JTAG");
        EXPECT_EQ(copy->GetExtendedReservedData().ClockEnableList.size(), 1u);
        EXPECT_EQ(copy->GetExtraReservedCount(), 4u);
        ASSERT_NE(copy->GetDtimKey(), nullptr);
        EXPECT_NE(copy->GetDtimKey(), a.GetDtimKey());
    }
    c = c;  // self-assignment keeps everything
    EXPECT_EQ(c.GetImageCount(), 1);
}

TEST(TimDescriptor, AssignmentThatFailsLeavesTheTargetAsItWas)
{
    CTimDescriptor source;
    source.GetImageList().push_back(std::make_unique<CImageDescription>());
    // This package makes copying the source throw. The image before it can be copied, so the
    // failure comes when part of the work may already be done.
    source.GetExtendedReservedData().Packages.push_back(
        std::make_unique<erdtest::PretendingPackage>(ErdPackageType::Uart, 8));

    CTimDescriptor target;
    auto image = std::make_unique<CImageDescription>();
    image->SetImageId("TIMH");
    target.GetImageList().push_back(std::move(image));
    // The target gets an image, a record and a version that the source lacks, so a partly finished
    // assignment would show in one of the checks below.
    target.GetExtendedReservedData().AddOpModeRecord({1, 2});
    target.SetTimVersion("0x00030400");
    EXPECT_ANY_THROW(target = source);
    ASSERT_EQ(target.GetImageList().size(), 1u);
    EXPECT_EQ(target.GetImageList()[0]->GetImageId(), "TIMH");
    EXPECT_EQ(target.GetExtendedReservedData().OpModeList.size(), 1u);
    EXPECT_EQ(target.GetTimVersion(), "0x00030400");
    EXPECT_NE(target.GetDigitalSignature().GetKey(), nullptr);
}

}  // namespace tim_descriptor_test
