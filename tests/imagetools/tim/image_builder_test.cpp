/*
 * Checks CImageBuilder by building TIMs into a temporary folder and comparing the output with
 * bytes laid out here by hand and digests taken from the openssl command line. A test fills a
 * CTimDescriptor with AddImage, then calls SetHeader, which counts the images already added, and
 * then runs the builder. Bytes, ExpectedHeader and AppendRecord assemble the expected file without
 * calling the builder, so an error in its layout cannot hide in the expectation. The later tests
 * give the builder a CBinFileWriter and check which paths become container entries and which
 * become plain files.
 */
#include "imagetools/tim/image_builder.h"

#include "imagetools/base/bin_file_writer.h"
#include "imagetools/erd/pretending_package.h"
#include "imagetools/tim/ecc_key.h"
#include "imagetools/tim/encrypt_key.h"
#include "imagetools/tim/rsa_key.h"
#include "imagetools/tim/tim_descriptor.h"
#include "imagetools/tim/tim_signing_fixture.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

namespace image_builder_test {

namespace fs = std::filesystem;

// ---- An independent TIM assembler, written from the layout tables ---------

struct Bytes {
    // Grows only at the end, so the order of the chained calls is the byte order of the expected
    // file.
    std::vector<uint8_t> b;
    // Appends the low byte first: w(0x54494D48) adds 48 4D 49 54. Returning the object lets a
    // whole record be written as one chain.
    Bytes& w(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    Bytes& raw(const std::vector<uint8_t>& more)
    {
        b.insert(b.end(), more.begin(), more.end());
        return *this;
    }
};

// Reads back what Bytes::w wrote. The top byte is widened to uint32_t before its shift because a
// byte promotes to int, where a set high bit would be shifted into the sign. There is no bounds
// check, so off + 3 must lie inside b.
uint32_t Le32(const std::vector<uint8_t>& b, size_t off)
{
    return b[off] | b[off + 1] << 8 | b[off + 2] << 16 | uint32_t(b[off + 3]) << 24;
}

// The letters of each id in ASCII, first letter in the high byte: 'T' is 0x54, 'I' 0x49, 'M' 0x4D,
// 'H' 0x48. In the file they appear reversed, since words are stored low byte first.
constexpr uint32_t kTIMH = 0x54494D48, kOBMI = 0x4F424D49, kDKBI = 0x444B4249;

// Writes 14 words, 56 bytes, which is where the first image record starts. The constants must
// match those in SetHeader, or the comparisons fail on the header rather than on the builder.
void ExpectedHeader(Bytes& out, uint32_t version, uint32_t trusted, uint32_t images, uint32_t keys,
                    uint32_t reserved)
{
    out.w(version).w(kTIMH).w(trusted).w(0x08042008).w(0xFEDCBA98).w(0x4D4D4308).w(0).w(0);
    out.w(0xFFFFFFFF).w(0xFFFFFFFF).w(0x4D4D4308).w(images).w(keys).w(reserved);
}

// Field order is the on-disk order, so the tests can fill a record with a brace list. The
// partition comes last here because it follows the hash in the file.
struct ExpectedRecord {
    uint32_t id, next, flash, load, size, sizeToHash, hashId;
    std::vector<uint8_t> hash;  // digest bytes, zero-padded to the field
    uint32_t partition;
};

// The form is the record's length in bytes. Seven words take 28 bytes; form 96 adds a 64-byte hash
// field and the partition word (28 + 64 + 4), form 64 has a 32-byte field (28 + 32 + 4), and form
// 108 adds three zero words to form 96. A form below 64 leaves the partition out, giving 60.
void AppendRecord(Bytes& out, const ExpectedRecord& r, uint32_t form)
{
    out.w(r.id).w(r.next).w(r.flash).w(r.load).w(r.size).w(r.sizeToHash).w(r.hashId);
    std::vector<uint8_t> hash = r.hash;
    // A SHA-256 digest fills only the first half of a 64-byte field; the resize supplies the zeros
    // behind it, and turns an empty hash into an all-zero field.
    hash.resize(form >= 96 ? 64 : 32, 0);
    out.raw(hash);
    if (form >= 64)
        out.w(r.partition);
    if (form == 108)
        out.w(0).w(0).w(0);
}

// Gets the digest from the openssl tool, so the expectation does not depend on the builder's own
// hashing. Each call overwrites dgst.bin in the test's folder. A failed run is reported but does
// not stop the test, which then compares against whatever was printed.
std::vector<uint8_t> Dgst(const it::TempDir& dir, const std::string& md, const std::vector<uint8_t>& data)
{
    it::WriteFile(dir / "dgst.bin", data);
    it::RunResult r = it::Run({"openssl", "dgst", "-" + md, "-binary", dir / "dgst.bin"});
    EXPECT_EQ(r.exitCode, 0);
    return std::vector<uint8_t>(r.out.begin(), r.out.end());
}

// ---- Descriptor set-up -------------------------------------------------------

CImageDescription* AddImage(CTimDescriptor& d, const std::string& id, const std::string& next,
                            const std::string& path, const std::string& hash, uint32_t sizeToHash)
{
    // The descriptor owns the image through a unique_ptr in its list. The returned raw pointer
    // stays valid when later images are added, because growing the list moves the pointers and not
    // the images.
    auto image = std::make_unique<CImageDescription>();
    image->SetImageId(id);
    image->SetNextImageId(next);
    image->SetImageFilePath(path);
    image->SetHashAlgorithmId(hash);
    image->SetImageSizeToHash(sizeToHash);
    image->SetImageEnable(true);
    d.GetImageList().push_back(std::move(image));
    return d.GetImageList().back().get();
}

// Call this after the images are in the list and after SetTrusted: the counts and the trusted flag
// are copied at this moment and do not follow later changes. A test that wants a wrong count
// alters NumImages afterwards.
void SetHeader(CTimDescriptor& d, uint32_t version, uint32_t reserved = 0)
{
    TimHeaderRecord& h = d.GetTimHeader();
    h.Version = version;
    h.Identifier = kTIMH;
    h.Trusted = d.IsTrusted() ? 1 : 0;
    h.IssueDate = 0x08042008;
    h.OEMUniqueID = 0xFEDCBA98;
    h.QsmSaveStateFlashSignature = 0x4D4D4308;
    h.BootFlashSign = 0x4D4D4308;
    h.NumImages = static_cast<uint32_t>(d.GetImageList().size());
    h.NumKeys = static_cast<uint32_t>(d.GetKeyList().size());
    h.SizeOfReserved = reserved;
}

// Hands the build's result back through the reference, so the return value can carry the printed
// text. GoogleTest allows one stdout capture at a time, so the build passed in must not start its
// own.
std::string CaptureBuild(const std::function<bool()>& build, bool& result)
{
    testing::internal::CaptureStdout();
    result = build();
    return testing::internal::GetCapturedStdout();
}

// ---- Unsigned TIMs -------------------------------------------------------------

TEST(ImageBuilder, UnsignedTimEqualsIndependentLayout)
{
    it::TempDir dir;
    const auto obmi = it::RandomBytes(1000, 1);
    const auto dkbi = it::RandomBytes(3000, 2);
    it::WriteFile(dir / "obmi.bin", obmi);
    it::WriteFile(dir / "dkbi.bin", dkbi);

    CTimDescriptor d;
    // The TIM describes itself as the first image. Its size to hash is given as 0, yet the record
    // is expected to carry the full length of the finished file in both size fields.
    CImageDescription* tim = AddImage(d, "TIMH", "OBMI", dir / "tim.bin", "SHA-256", 0);
    tim->SetLoadAddress("0x5C000000");
    // 0xFFFFFFFF as size to hash means the whole file: the record below expects 1000 for both the
    // size and the hashed size.
    CImageDescription* o = AddImage(d, "OBMI", "DKBI", dir / "obmi.bin", "SHA-256", 0xFFFFFFFF);
    o->SetTimFlashEntryAddress("0x00020000");
    o->SetLoadAddress("0x5C008000");
    o->SetPartitionNumber(1);
    // Separates the two sizes: 0x20000 from the erase size is recorded although the file has 3000
    // bytes, while only the first 100 bytes are hashed. "<None>" as next image becomes 0xFFFFFFFF.
    CImageDescription* k = AddImage(d, "DKBI", "<None>", dir / "dkbi.bin", "SHA-512", 100);
    k->SetImageEraseSize(0x20000);

    auto classic = std::make_unique<CReservedPackageData>();
    classic->SetPackageId("0x55415254");
    // The last value has no 0x prefix and is expected as decimal 12, not 0x12.
    for (const char* v : {"0x1", "0x2", "12"})
        classic->AddData(v, "");
    d.GetReservedDataList().push_back(std::move(classic));
    d.GetExtendedReservedData().AddClockEnableRecord({3, 0x11});
    d.GetExtendedReservedData().AddClockEnableRecord({0, 0x22});
    // The OPTH header takes 8 bytes, the classic package 20 (id, size and three values), the clock
    // enables 24 (id, size and two pairs) and Term 8, 60 in all. The header must announce exactly
    // this sum.
    const uint32_t reserved = 8 + 20 + 24 + 8;
    SetHeader(d, 0x30400, reserved);

    CImageBuilder builder;
    ASSERT_TRUE(builder.BuildTim(d, 0, 0, dir / "work", false, false, false));

    // 56 + 288 + 60 = 404 bytes, the value the TIM's own record must hold twice.
    const uint32_t length = 56 + 3 * 96 + reserved;
    Bytes e;
    ExpectedHeader(e, 0x30400, 0, 3, 0, reserved);
    AppendRecord(e, {kTIMH, kOBMI, 0, 0x5C000000, length, length, 32, {}, 0}, 96);
    AppendRecord(e, {kOBMI, kDKBI, 0x20000, 0x5C008000, 1000, 1000, 32, Dgst(dir, "sha256", obmi), 1}, 96);
    AppendRecord(e, {kDKBI, 0xFFFFFFFF, 0, 0, 0x20000, 100, 64,
                     Dgst(dir, "sha512", std::vector<uint8_t>(dkbi.begin(), dkbi.begin() + 100)), 0},
                 96);
    e.w(0x4F505448).w(3);                              // OPTH, packages + Term
    e.w(0x55415254).w(20).w(1).w(2).w(12);             // classic package
    e.w(0x434C4B45).w(24).w(3).w(0x11).w(0).w(0x22);   // clock enables
    e.w(0x5465726D).w(8);                              // Term
    ASSERT_EQ(e.b.size(), length);
    // Self-hash: over the finished file with its own field zero.
    const auto selfHash = Dgst(dir, "sha256", e.b);
    // The TIM's record is the first after the 56-byte header, and its hash field starts 28 bytes
    // in, at offset 84. The digest has to be taken before this copy, while the field still holds
    // zeros.
    std::copy(selfHash.begin(), selfHash.end(), e.b.begin() + 56 + 28);

    EXPECT_EQ(it::ReadFile(dir / "tim.bin"), e.b);
}

// Recomputes the digest from the file the builder wrote, where the previous test predicts it. The
// expected length is 56 + 2 * 96 = 248, and the size to hash is the sixth word of the first
// record, at 56 + 20.
TEST(ImageBuilder, TwoImageTimCarriesItsSelfHash)
{
    it::TempDir dir;
    it::WriteFile(dir / "obm.bin", it::RandomBytes(500, 5));
    CTimDescriptor d;
    AddImage(d, "TIMH", "OBMI", dir / "tim.bin", "SHA-256", 0);
    AddImage(d, "OBMI", "<None>", dir / "obm.bin", "", 0);
    SetHeader(d, 0x30400);
    CImageBuilder builder;
    ASSERT_TRUE(builder.BuildTim(d, 0, 0, "", false, false, false));

    auto tim = it::ReadFile(dir / "tim.bin");
    ASSERT_EQ(tim.size(), 248u);
    EXPECT_EQ(Le32(tim, 56 + 20), 248u);  // ImageSizeToHash
    // The stored digest must be saved before the field is cleared. The fill covers all 64 bytes of
    // the field, though SHA-256 uses only 32 of them.
    std::vector<uint8_t> stored(tim.begin() + 84, tim.begin() + 84 + 32);
    std::fill(tim.begin() + 84, tim.begin() + 84 + 64, 0);
    EXPECT_EQ(stored, Dgst(dir, "sha256", tim));
}

// Two cases use a version the builder must refuse. The other two use an accepted version with an
// image count of 3 or 1 against a list of two.
TEST(ImageBuilder, RefusedHeadersWriteNothing)
{
    it::TempDir dir;
    it::WriteFile(dir / "obm.bin", {1, 2, 3, 4});
    struct Case {
        uint32_t version;
        int imageDelta;
    } cases[] = {{0x30100, 0}, {0x30480, 0}, {0x30400, 1}, {0x30400, -1}};
    for (const Case& c : cases) {
        CTimDescriptor d;
        AddImage(d, "TIMH", "OBMI", dir / "tim.bin", "SHA-256", 0);
        AddImage(d, "OBMI", "<None>", dir / "obm.bin", "", 0);
        SetHeader(d, c.version);
        // Adding -1 to the unsigned count wraps round and gives 1, as intended.
        d.GetTimHeader().NumImages += c.imageDelta;
        CImageBuilder builder;
        bool ok = true;
        CaptureBuild([&] { return builder.BuildTim(d, 0, 0, "", false, false, false); }, ok);
        EXPECT_FALSE(ok) << std::hex << c.version;
        EXPECT_FALSE(fs::exists(dir / "tim.bin")) << std::hex << c.version;
    }
}

// Builds an unsigned TIM of one extra image and returns that image's record.
std::vector<uint8_t> BuildOneImage(const it::TempDir& dir, const std::function<void(CImageDescription&)>& edit,
                                   int platform, bool& ok, std::string* output = nullptr)
{
    CTimDescriptor d;
    AddImage(d, "TIMH", "OBMI", dir / "tim.bin", "", 0);
    CImageDescription* image = AddImage(d, "OBMI", "<None>", dir / "img.bin", "SHA-256", 0xFFFFFFFF);
    edit(*image);
    SetHeader(d, 0x30400);
    // Removes the TIM of an earlier call in the same folder, so that a build that writes nothing
    // cannot be taken for one that did.
    fs::remove(dir / "tim.bin");
    CImageBuilder builder;
    const std::string text = CaptureBuild([&] { return builder.BuildTim(d, 0, platform, "", false, false, false); }, ok);
    if (output)
        *output = text;
    if (!ok || !fs::exists(dir / "tim.bin"))
        return {};
    auto tim = it::ReadFile(dir / "tim.bin");
    // Skips the header and the TIM's own record: bytes 152 to 247 are the second record. Callers
    // index into this slice, with the size at 16, the size to hash at 20, the hash at 28 and the
    // partition at 92. A failed build gives an empty vector, so check ok before indexing.
    return std::vector<uint8_t>(tim.begin() + 56 + 96, tim.begin() + 56 + 192);
}

TEST(ImageBuilder, ImageRecordFields)
{
    it::TempDir dir;
    const auto data = it::RandomBytes(0x1234, 9);
    it::WriteFile(dir / "img.bin", data);
    bool ok = false;

    // The erase size, when given, is the recorded size.
    auto rec = BuildOneImage(dir, [](CImageDescription& i) { i.SetImageEraseSize(0x20000); }, 0, ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(Le32(rec, 16), 0x20000u);
    EXPECT_EQ(Le32(rec, 20), 0x1234u);
    EXPECT_EQ(std::vector<uint8_t>(rec.begin() + 28, rec.begin() + 60), Dgst(dir, "sha256", data));

    // The image type rides in the partition word on one platform only.
    for (int platform : {15, 14}) {
        // With partition 2, platform 15 must give 0xA2, the number in the low digit and the type
        // above it. Platform 14 must give the plain 2, which shows that the type is left out
        // there.
        rec = BuildOneImage(dir, [](CImageDescription& i) {
            i.SetImageFileType("UBIFS_LZMA");
            i.SetPartitionNumber(2);
        }, platform, ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(Le32(rec, 92), platform == 15 ? 0xA2u : 2u);
    }

    // A size to hash past the file's end hashes 0xFF for the missing bytes.
    rec = BuildOneImage(dir, [](CImageDescription& i) { i.SetImageSizeToHash(0x1300); }, 0, ok);
    ASSERT_TRUE(ok);
    auto padded = data;
    // The file has 0x1234 bytes, so reaching 0x1300 takes 0xCC, or 204, bytes of 0xFF.
    padded.resize(0x1300, 0xFF);
    EXPECT_EQ(std::vector<uint8_t>(rec.begin() + 28, rec.begin() + 60), Dgst(dir, "sha256", padded));

    // A lower-case hash name gets the right id, but no digest: the build fails.
    BuildOneImage(dir, [](CImageDescription& i) { i.SetHashAlgorithmId("sha-256"); }, 0, ok);
    EXPECT_FALSE(ok);
}

TEST(ImageBuilder, MissingAndPrefixedImageSources)
{
    it::TempDir dir;
    bool ok = false;
    std::string out;

    // A missing image that belongs to the TIM is recorded with its erase size.
    auto rec = BuildOneImage(dir, [&](CImageDescription& i) {
        // The file is never created. The hash name is cleared as well, so there are no bytes to
        // digest and the whole 64-byte field is expected to stay zero.
        i.SetImageFilePath(dir / "missing.bin");
        i.SetHashAlgorithmId("");
        i.SetTimIncluded(1);
        i.SetImageEraseSize(0x40000);
    }, 0, ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(Le32(rec, 16), 0x40000u);
    EXPECT_EQ(std::vector<uint8_t>(rec.begin() + 28, rec.begin() + 92), std::vector<uint8_t>(64, 0));

    // Any other missing image fails the build with its name.
    BuildOneImage(dir, [&](CImageDescription& i) { i.SetImageFilePath(dir / "missing.bin"); }, 0, ok, &out);
    EXPECT_FALSE(ok);
    EXPECT_NE(out.find("Error: Cannot open image file name " + (dir / "missing.bin")), std::string::npos);

    // An FBF image is read from its id-prefixed copy, recorded without the id.
    const auto fbf = it::RandomBytes(700, 4);
    // Only radio_h.bin exists, while the image's path says radio.img, so a successful build proves
    // that the copy was read. The copy has 704 bytes and 700 are recorded. The digest below
    // therefore covers the 4-byte id and the first 696 bytes of the payload, not its last four.
    Bytes prefixed;
    prefixed.w(kOBMI).raw(fbf);
    it::WriteFile(dir / "radio_h.bin", prefixed.b);
    rec = BuildOneImage(dir, [&](CImageDescription& i) {
        i.SetImageFilePath(dir / "radio.img");
        i.SetImageFileType("FBF");
    }, 0, ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(Le32(rec, 16), 700u);
    // The digest covers the copy as read, from its id word on.
    EXPECT_EQ(std::vector<uint8_t>(rec.begin() + 28, rec.begin() + 60),
              Dgst(dir, "sha256", std::vector<uint8_t>(prefixed.b.begin(), prefixed.b.begin() + 700)));
}

TEST(ImageBuilder, PatchPackageAndReservedSizeCheck)
{
    it::TempDir dir;
    it::WriteFile(dir / "img.bin", {1, 2, 3, 4});
    // Takes the reserved size as an argument so that one descriptor can be built with a matching
    // and with a mismatched header.
    auto makeDescriptor = [&](CTimDescriptor& d, uint32_t reserved) {
        AddImage(d, "TIMH", "OBMI", dir / "tim.bin", "", 0);
        AddImage(d, "OBMI", "<None>", dir / "img.bin", "", 0);
        auto patch = std::make_unique<CReservedPackageData>();
        patch->SetPackageId("0x48544658");
        for (const char* v : {"patch.bin", "0X10", "0x20"})
            patch->AddData(v, "");
        d.GetReservedDataList().push_back(std::move(patch));
        const uint8_t extra[8] = {0xA1, 0xA2, 0xA3, 0xA4, 0xB1, 0xB2, 0xB3, 0xB4};
        d.SetExtraReservedBytes(extra, sizeof extra);
        SetHeader(d, 0x30400, reserved);
    };
    // OPTH header 8, patch package 20 (id, size and three values), extra bytes 8 and Term 8 make
    // 44.
    const uint32_t reserved = 8 + 20 + 8 + 8;
    {
        CTimDescriptor d;
        makeDescriptor(d, reserved);
        ASSERT_EQ(d.GetSizeOfReserved(), reserved);
        CImageBuilder builder;
        ASSERT_TRUE(builder.BuildTim(d, 0, 0, "", false, false, false));
        auto tim = it::ReadFile(dir / "tim.bin");
        Bytes e;
        // The package's size word is 28 and not 20, because the 8 extra bytes count as part of it.
        // The values "patch.bin" and "0X10" are both expected as 0xFFFFFFFF, and only "0x20" as a
        // number. Two packages are counted, the patch and Term.
        e.w(0x4F505448).w(2).w(0x48544658).w(28).w(0xFFFFFFFF).w(0xFFFFFFFF).w(0x20);
        e.raw({0xA1, 0xA2, 0xA3, 0xA4, 0xB1, 0xB2, 0xB3, 0xB4}).w(0x5465726D).w(8);
        ASSERT_EQ(tim.size(), 56 + 192 + reserved);
        // The reserved area starts after the header and two records, at 56 + 192 = 248.
        EXPECT_EQ(std::vector<uint8_t>(tim.begin() + 248, tim.end()), e.b);
    }
    {
        CTimDescriptor d;
        // The header now announces 48 bytes where the packages fill 44, and the build must fail
        // rather than pad the gap.
        makeDescriptor(d, reserved + 4);
        CImageBuilder builder;
        bool ok = true;
        const std::string out =
            CaptureBuild([&] { return builder.BuildTim(d, 0, 0, "", false, false, false); }, ok);
        EXPECT_FALSE(ok);
        EXPECT_NE(out.find("ProcessReservedData failed\n"), std::string::npos);
    }
}

// With the flag set in the constructor, a build reports success but leaves the TIM path empty and
// creates no file, so callers cannot take true as proof of output.
TEST(ImageBuilder, SkipFlagWritesNothing)
{
    it::TempDir dir;
    CTimDescriptor d;
    AddImage(d, "TIMH", "<None>", dir / "tim.bin", "", 0);
    SetHeader(d, 0x30400);
    CImageBuilder builder(true);
    EXPECT_TRUE(builder.BuildTim(d, 0, 0, dir.path(), false, false, false));
    EXPECT_TRUE(builder.GetTimPath().empty());
    EXPECT_FALSE(fs::exists(dir / "tim.bin"));
}

// ---- Container routing ---------------------------------------------------------

TEST(ImageBuilder, TempFolderTest)
{
    CImageBuilder builder;
    CTimDescriptor d;
    // Only the work folder set by a build counts; an empty one never matches.
    EXPECT_FALSE(builder.IsTempFolderFile("/x/temp/a.bin"));
    testing::internal::CaptureStdout();
    builder.BuildTimInFolder(d, 0, "/w/work", false, false, false);  // fails: no images, sets the folder
    testing::internal::GetCapturedStdout();
    // The path is compared after "." , ".." and doubled slashes are resolved, and must lie
    // strictly below the folder. "/w/work/temp/../tim.bin" comes out as "/w/work/tim.bin" and is
    // outside, the folder itself does not count, and "tempx" shows that a shared prefix of letters
    // is not enough.
    struct Case {
        const char* path;
        bool inside;
    } cases[] = {
        {"/w/work/temp/tim.bin", true},       {"/w/work/./temp//sub/tim.bin", true},
        {"/w/work/x/../temp/tim.bin", true},  {"/w/work/temp", false},
        {"/w/work/temp/", false},              {"/w/work/tempx/tim.bin", false},
        {"/other/w/work/temp/tim.bin", false}, {"/w/work/temp/../tim.bin", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(builder.IsTempFolderFile(c.path), c.inside) << c.path;
}

TEST(ImageBuilder, TimInTempFolderLandsInTheContainer)
{
    it::TempDir dir;
    const std::string work = dir / "work";
    fs::create_directories(work + "/temp");
    CBinFileWriter container;
    // The container is created with "wb" first and then reopened with "rb+", since the test both
    // adds entries and reads them back.
    ASSERT_TRUE(container.Open("wb", work + "/temp"));
    container.Close();
    ASSERT_TRUE(container.Open("rb+"));

    // The boot loader itself lives in the container already.
    const std::string obmEntry = work + "/temp/obm.bin";
    const auto obm = it::RandomBytes(5000, 11);
    ASSERT_TRUE(container.Write(obm.data(), 1, obm.size(), obmEntry));
    const auto dkb = it::RandomBytes(2000, 12);
    it::WriteFile(dir / "dkb.img", dkb);

    CTimDescriptor d;
    // The TIM and OBMI have paths below the work folder's temp, while DKBI is a plain file outside
    // it. One build therefore has to read from both places.
    AddImage(d, "TIMH", "OBMI", work + "/temp/dkb_tim.bin", "SHA-256", 0);
    AddImage(d, "OBMI", "DKBI", obmEntry, "SHA-256", 0xFFFFFFFF);
    AddImage(d, "DKBI", "<None>", dir / "dkb.img", "SHA-256", 0xFFFFFFFF);
    SetHeader(d, 0x30400);

    CImageBuilder builder(false, &container);
    testing::internal::CaptureStdout();
    const bool ok = builder.BuildTim(d, 0, 0, work, false, false, true);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok);

    // No file at the TIM's path: the TIM is the container entry.
    EXPECT_FALSE(fs::exists(work + "/temp/dkb_tim.bin"));
    const std::string timEntry = work + "/temp/dkb_tim.bin";
    ASSERT_TRUE(container.Exists(timEntry));
    // The header and three records, 56 + 288 = 344 bytes, with no reserved data or signature
    // behind them.
    ASSERT_EQ(container.GetEntrySize(timEntry), 56u + 3 * 96);
    std::vector<uint8_t> tim(56 + 3 * 96);
    ASSERT_EQ(container.Seek(timEntry, 0, 0), 0);
    ASSERT_EQ(container.Read(tim.data(), 1, tim.size(), timEntry), tim.size());
    EXPECT_EQ(Le32(tim, 4), kTIMH);
    // The container entry was hashed through the container.
    const size_t obmRecord = 56 + 96;
    EXPECT_EQ(std::vector<uint8_t>(tim.begin() + obmRecord + 28, tim.begin() + obmRecord + 60),
              Dgst(dir, "sha256", obm));

    // Every enabled image got its id-prefixed copy; DKBI under its fixed name.
    auto entry = [&](const std::string& name) {
        // The buffer takes the entry's full size, so extra bytes at its end would show up in the
        // comparison. The seek is needed because the read starts at the entry's current position.
        std::vector<uint8_t> bytes(container.GetEntrySize(name));
        container.Seek(name, 0, 0);
        container.Read(bytes.data(), 1, bytes.size(), name);
        return bytes;
    };
    Bytes expectObm, expectDkb;
    expectObm.w(kOBMI).raw(obm);
    expectDkb.w(kDKBI).raw(dkb);
    EXPECT_EQ(entry(work + "/temp/obm_h.bin"), expectObm.b);
    EXPECT_EQ(entry(work + "/temp/Dkb.bin"), expectDkb.b);
    EXPECT_FALSE(fs::exists(work + "/temp/Dkb.bin"));
}

// Writing 3004 bytes over an entry of 5004 would leave 2000 bytes of the first copy behind the new
// ones, so PrependID must refuse. Both naming routes are covered, the one derived from the image's
// path and the fixed DKBI name.
TEST(ImageBuilder, ShorterCopyOverAnEntryIsRefused)
{
    it::TempDir dir;
    const std::string work = dir / "work";
    fs::create_directories(work + "/temp");
    CBinFileWriter container;
    ASSERT_TRUE(container.Open("wb", work + "/temp"));
    CImageBuilder builder(false, &container);
    CTimDescriptor none;
    testing::internal::CaptureStdout();
    builder.BuildTimInFolder(none, 0, work, false, false, false);  // fails: no images; sets the work folder
    testing::internal::GetCapturedStdout();

    const auto longer = it::RandomBytes(5000, 31);
    const auto shorter = it::RandomBytes(3000, 32);
    it::WriteFile(dir / "long.bin", longer);
    it::WriteFile(dir / "short.bin", shorter);
    const struct {
        const char* id;
        const char* tag;
        uint32_t word;
        std::string entry;
    } cases[] = {{"OBMI", "0x4F424D49", kOBMI, work + "/temp/obm_h.bin"},
                 {"DKBI", "0x444B4249", kDKBI, work + "/temp/Dkb.bin"}};
    for (const auto& c : cases) {
        CImageDescription image;
        image.SetImageId(c.id);
        image.SetImageIdTag(c.tag);
        // This path only supplies the entry's name, obm_h.bin. The bytes come from the path passed
        // to PrependID, and obm.bin itself is never created.
        image.SetImageFilePath(dir / "obm.bin");
        image.SetImageEnable(true);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(builder.PrependID(dir / "long.bin", image)) << c.id;
        EXPECT_TRUE(builder.PrependID(dir / "long.bin", image)) << c.id;  // the same copy again
        EXPECT_FALSE(builder.PrependID(dir / "short.bin", image)) << c.id;
        testing::internal::GetCapturedStdout();
        // The entry still holds the first copy, whole and unmixed.
        std::vector<uint8_t> bytes(container.GetEntrySize(c.entry));
        container.Seek(c.entry, 0, 0);
        container.Read(bytes.data(), 1, bytes.size(), c.entry);
        Bytes expected;
        expected.w(c.word).raw(longer);
        EXPECT_EQ(bytes, expected.b) << c.id;
    }
}

// The output path contains a "temp" folder, but no work folder was set on this builder, so the
// result must be an ordinary file even without a container.
TEST(ImageBuilder, OutputPathWithoutWorkFolderIsAFile)
{
    it::TempDir dir;
    fs::create_directories(dir / "temp");
    it::WriteFile(dir / "img.bin", {1, 2, 3, 4});
    CTimDescriptor d;
    // Has to come before SetHeader, which copies the trusted flag into the header.
    d.SetTrusted(true);
    AddImage(d, "TIMH", "OBMI", dir / "temp/tim.bin", "SHA-256", 0);
    AddImage(d, "OBMI", "<None>", dir / "img.bin", "", 0);
    d.GetDsRecord().DSAlgorithmID() = 3;
    d.GetDsRecord().HashAlgorithmID() = 32;
    d.GetDsRecord().KeySize() = 2048;
    SetHeader(d, 0x30400);
    CImageBuilder builder;
    testing::internal::CaptureStdout();
    const bool ok = builder.BuildTimNoDsAndTimHash(d, 0, false, false, dir / "temp/out.bin");
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok);
    // Header, two records and the public part of the signature block.
    EXPECT_EQ(it::ReadFile(dir / "temp/out.bin").size(), 56u + 192 + 556);
}

// The static helper works on plain files and needs no builder. The result is the 4-byte id
// followed by the 10000 input bytes unchanged.
TEST(ImageBuilder, PrependIdToFile)
{
    it::TempDir dir;
    const auto data = it::RandomBytes(10000, 3);
    it::WriteFile(dir / "in.bin", data);
    ASSERT_TRUE(CImageBuilder::PrependIdToFile(dir / "in.bin", dir / "out_h.bin", "OBMI"));
    Bytes e;
    e.w(kOBMI).raw(data);
    EXPECT_EQ(it::ReadFile(dir / "out_h.bin"), e.b);
    testing::internal::CaptureStdout();
    // Neither a missing input nor a missing output folder may succeed, and the first must not
    // leave an empty x_h.bin behind.
    EXPECT_FALSE(CImageBuilder::PrependIdToFile(dir / "none.bin", dir / "x_h.bin", "OBMI"));
    EXPECT_FALSE(CImageBuilder::PrependIdToFile(dir / "in.bin", dir / "no/such/x_h.bin", "OBMI"));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Could not open " + (dir / "none.bin") + " , it maybe not exist\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "x_h.bin"));
}

TEST(ImageBuilder, PackagesAreTakenByTheirClassNotTheirTypeCode)
{
    // Type codes of the image-maps and DDR packages on objects that are
    // neither: the platform rule that looks into image maps must skip them.
    it::TempDir dir;
    CTimDescriptor d;
    auto& packages = d.GetExtendedReservedData().Packages;
    packages.push_back(std::make_unique<erdtest::PretendingPackage>(ErdPackageType::ImageMaps, 8));
    packages.push_back(std::make_unique<erdtest::PretendingPackage>(ErdPackageType::DDRInitialization, 8));
    it::AddWholeImage(d, "TIMH", "<None>", dir / "tim.bin");
    it::SetTimHeader(d, 0x30400);
    CImageBuilder builder;
    testing::internal::CaptureStdout();
    // The result is ignored on purpose: the test passes if the build gets through both objects and
    // leaves them in the list.
    builder.BuildTim(d, 0, 13, "", false, false, false);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(packages.size(), 2u);
}

}  // namespace image_builder_test
