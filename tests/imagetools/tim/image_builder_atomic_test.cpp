// A TIM file is replaced only by a build that succeeds: a failed build leaves
// the old TIM byte for byte with its mode (or no TIM at all) and no staged
// file beside it; a build over an old TIM gives the bytes of a fresh one.

#include "imagetools/tim/image_builder.h"

#include "imagetools/tim/tim_descriptor.h"
#include "imagetools/tim/tim_signing_fixture.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>

namespace image_builder_atomic_test {

namespace fs = std::filesystem;

// A set, so the order in which the folder is listed does not matter. Comparing it before and after
// a build reveals a leftover staged file under any name.
std::set<std::string> Names(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Permission bits only. If stat fails, the test is marked failed and 0 comes back, since st starts
// zeroed.
unsigned Mode(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

// TIMH and one boot loader image; the self-hash covers the whole TIM.
void MakeUnsigned(CTimDescriptor& d, const std::string& tim, const std::string& image, uint32_t version = 0x30400)
{
    it::AddWholeImage(d, "TIMH", "OBMI", tim);
    it::AddWholeImage(d, "OBMI", "<None>", image);
    for (auto& entry : d.GetImageList())
        entry->SetTimIncluded(0);  // a missing image fails the build
    it::SetTimHeader(d, version);
}

// A trusted TIM signed with `signer`, publishing `published` in its
// signature block and as its one key.
void MakeSigned(CTimDescriptor& d, const std::string& tim, const std::string& image, const it::RsaTestKey& signer,
                const it::RsaTestKey& published)
{
    d.SetTrusted(true);
    it::AddWholeImage(d, "TIMH", "OBMI", tim);
    it::AddWholeImage(d, "OBMI", "<None>", image);
    auto key = it::TimRsaKey(published, 3, false);
    // The clone goes into the key list under its own tag, so key itself stays here for the DS
    // record below.
    auto jtag = key->Clone();
    jtag->SetKeyIdTag("JTAG");
    d.GetKeyList().push_back(std::move(jtag));
    // Only the signing key carries private words. The build checks its signature against the
    // public part in the DS record, so a signer other than the published key makes it fail.
    d.GetDigitalSignature().SetKey(it::TimRsaKey(signer, 3, true));
    d.SetDsRecord(key->GetDsRecord());
    it::SetTimHeader(d, 0x30400);
}

// Shares two 1024-bit RSA keys across the suite: s_a signs, and s_b serves as a published key that
// does not match it. The tests only read them, so their order does not matter.
class ImageBuilderAtomic : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_keys = new it::TempDir;
        s_a = new it::RsaTestKey(it::MakeRsaKey(s_keys->path(), 1024));
        // This folder object lasts only until the function returns, so later code may use the
        // numbers in s_b but not files from its folder. The folder for s_a stays in s_keys,
        // because the signature check still needs its public key file.
        it::TempDir other;
        s_b = new it::RsaTestKey(it::MakeRsaKey(other.path(), 1024));
    }
    static void TearDownTestSuite()
    {
        delete s_b;
        delete s_a;
        delete s_keys;
    }

    // Runs a build with its console output captured into `out`.
    static bool Run(const std::function<bool(CImageBuilder&)>& build, std::string& out)
    {
        // A new builder for each run, so it holds no state from an earlier build. gtest allows one
        // stdout capture at a time, so callers must not be capturing already.
        CImageBuilder builder;
        testing::internal::CaptureStdout();
        const bool ok = build(builder);
        out = testing::internal::GetCapturedStdout();
        return ok;
    }

    static it::TempDir* s_keys;
    static it::RsaTestKey* s_a;
    static it::RsaTestKey* s_b;
};

it::TempDir* ImageBuilderAtomic::s_keys = nullptr;
it::RsaTestKey* ImageBuilderAtomic::s_a = nullptr;
it::RsaTestKey* ImageBuilderAtomic::s_b = nullptr;

TEST_F(ImageBuilderAtomic, FailedBuildLeavesTheTargetAsItWas)
{
    using Build = std::function<bool(CImageBuilder&, const std::string& tim, const std::string& image)>;
    // A way to make a build fail. Each lambda makes its own descriptor, because a case runs twice,
    // in two folders.
    struct Case {
        const char* name;
        Build build;
    };
    const Case cases[] = {
        {"missing image",
         [](CImageBuilder& b, const std::string& tim, const std::string& image) {
             CTimDescriptor d;
             MakeUnsigned(d, tim, image + ".missing");
             return b.BuildTim(d, 0, 0, "", false, false, false);
         }},
        {"refused version",
         [](CImageBuilder& b, const std::string& tim, const std::string& image) {
             CTimDescriptor d;
             MakeUnsigned(d, tim, image, 0x30480);
             return b.BuildTim(d, 0, 0, "", false, false, false);
         }},
        {"reserved area longer than the header says, found after it is written",
         [](CImageBuilder& b, const std::string& tim, const std::string& image) {
             CTimDescriptor d;
             MakeUnsigned(d, tim, image);
             auto package = std::make_unique<CReservedPackageData>();
             package->SetPackageId("0x55415254");
             package->AddData("0x1", "");
             d.GetReservedDataList().push_back(std::move(package));
             // The package is added after MakeUnsigned has set the header, so the size is given by
             // hand; 8 bytes is less than the package takes.
             d.GetTimHeader().SizeOfReserved = 8;
             return b.BuildTim(d, 0, 0, "", false, false, false);
         }},
        {"signing key not the published one",
         [](CImageBuilder& b, const std::string& tim, const std::string& image) {
             CTimDescriptor d;
             MakeSigned(d, tim, image, *s_a, *s_b);
             return b.BuildTim(d, 0, 0, "", false, true, false);
         }},
        {"signing key not the published one, in folder",
         [](CImageBuilder& b, const std::string& tim, const std::string& image) {
             CTimDescriptor d;
             MakeSigned(d, tim, image, *s_a, *s_b);
             return b.BuildTimInFolder(d, 0, "", false, true, false);
         }},
        {"key count not the header's, without signature",
         [](CImageBuilder& b, const std::string& tim, const std::string& image) {
             CTimDescriptor d;
             MakeSigned(d, tim, image, *s_a, *s_a);
             // MakeSigned puts one key in the list. Signer and published key match here, so the
             // count alone is wrong.
             d.GetTimHeader().NumKeys = 2;
             return b.BuildTimNoDsAndTimHash(d, 0, false, false, tim);
         }},
    };
    const auto old = it::RandomBytes(777, 40);
    for (const Case& c : cases) {
        // Six cases in two states make twelve builds, each in a fresh folder.
        for (bool existing : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (existing ? ", over an old TIM" : ", no TIM"));
            it::TempDir dir;
            const std::string tim = dir / "tim.bin";
            it::WriteFile(dir / "obm.bin", it::RandomBytes(3000, 41));
            if (existing) {
                it::WriteFile(tim, old);
                // Differs from the 0644 that a new TIM gets, so a file swapped in by a failed
                // build would show in the mode too.
                ASSERT_EQ(chmod(tim.c_str(), 0640), 0);
            }
            // Taken after the setup: obm.bin, plus tim.bin if there was one. Without an old TIM,
            // equality afterwards also means that no TIM was left.
            const std::set<std::string> before = Names(dir.path());
            std::string out;
            EXPECT_FALSE(Run([&](CImageBuilder& b) { return c.build(b, tim, dir / "obm.bin"); }, out));
            EXPECT_EQ(Names(dir.path()), before);
            if (existing) {
                EXPECT_EQ(it::ReadFile(tim), old);
                EXPECT_EQ(Mode(tim), 0640u);
            }
            // Messages name the TIM, never the staged file.
            EXPECT_EQ(out.find(tim + "."), std::string::npos) << out;
        }
    }
}

TEST_F(ImageBuilderAtomic, TimThatCannotBeWrittenFailsAtOpen)
{
    it::TempDir dir;
    it::WriteFile(dir / "obm.bin", it::RandomBytes(100, 42));
    auto build = [&](const std::string& tim, std::string& out) {
        return Run([&](CImageBuilder& b) {
            CTimDescriptor d;
            MakeUnsigned(d, tim, dir / "obm.bin");
            return b.BuildTim(d, 0, 0, "", false, false, false);
        }, out);
    };
    std::string out;
    // The folder "none" does not exist, and the name check further down shows that the build does
    // not create it.
    EXPECT_FALSE(build(dir / "none/tim.bin", out));
    EXPECT_NE(out.find("Open Tim file failed\n"), std::string::npos);
    // A folder in the TIM's place must be refused too, not replaced or removed.
    fs::create_directory(dir / "tim.bin");
    EXPECT_FALSE(build(dir / "tim.bin", out));
    EXPECT_TRUE(fs::is_directory(dir / "tim.bin"));
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"obm.bin", "tim.bin"}));

    // A read-only TIM stays refused as writing it in place was; a folder
    // that cannot take the staged file fails before anything is written.
    // Both run unprivileged: root writes whatever the modes say.
    it::TempDir ro;
    it::WriteFile(ro / "obm.bin", it::RandomBytes(100, 42));
    it::WriteFile(ro / "tim.bin", {1, 2, 3});
    // Returns true when the build fails, so the last run expects false. The builder and descriptor
    // are made inside, which lets each call start from nothing.
    auto refused = [&] {
        CImageBuilder b;
        CTimDescriptor d;
        MakeUnsigned(d, ro / "tim.bin", ro / "obm.bin");
        return !b.BuildTim(d, 0, 0, "", false, false, false);
    };
    ASSERT_EQ(chmod((ro / "tim.bin").c_str(), 0444), 0);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(it::RunUnprivileged(ro.path(), refused));
    // Undone before the folder is locked, so that each refusal has a single cause.
    ASSERT_EQ(chmod((ro / "tim.bin").c_str(), 0644), 0);
    // The TIM itself is writable now; what 0555 forbids is adding a name to the folder, which the
    // staged file needs.
    ASSERT_EQ(chmod(ro.path().c_str(), 0555), 0);
    EXPECT_TRUE(it::RunUnprivileged(ro.path(), refused));
    testing::internal::GetCapturedStdout();
    // Made writable again for the final build, which has to succeed.
    ASSERT_EQ(chmod(ro.path().c_str(), 0755), 0);
    EXPECT_EQ(it::ReadFile(ro / "tim.bin"), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(Names(ro.path()), (std::set<std::string>{"obm.bin", "tim.bin"}));
    // The same unprivileged build succeeds once the TIM and its folder are
    // writable, so the refusals above come from the modes alone.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(it::RunUnprivileged(ro.path(), refused));
    testing::internal::GetCapturedStdout();
}

TEST_F(ImageBuilderAtomic, BuildOverAnOldTimGivesTheFreshBytesAndKeepsTheMode)
{
    using Build = std::function<bool(CImageBuilder&, const std::string& tim, const std::string& image)>;
    struct Case {
        const char* name;
        Build build;
        // Expected length: 56 for the header, 96 for each image record, 596 for the key record and
        // 812 for the DS record. That is 1656 bytes for a signed TIM and 1400 without the
        // signature, whose 256 bytes are left off the DS record, 812 - 256 = 556.
        size_t size;
        bool signedTim;
    };
    const Case cases[] = {
        {"unsigned, self-hash",
         [](CImageBuilder& b, const std::string& tim, const std::string& image) {
             CTimDescriptor d;
             MakeUnsigned(d, tim, image);
             return b.BuildTim(d, 0, 0, "", false, false, false);
         },
         56 + 2 * 96, false},
        {"signed",
         [](CImageBuilder& b, const std::string& tim, const std::string& image) {
             CTimDescriptor d;
             MakeSigned(d, tim, image, *s_a, *s_a);
             return b.BuildTim(d, 0, 0, "", false, true, false);
         },
         56 + 2 * 96 + 596 + 812, true},
        {"signed, in folder",
         [](CImageBuilder& b, const std::string& tim, const std::string& image) {
             CTimDescriptor d;
             MakeSigned(d, tim, image, *s_a, *s_a);
             return b.BuildTimInFolder(d, 0, "", false, true, false);
         },
         56 + 2 * 96 + 596 + 812, true},
        {"without signature",
         [](CImageBuilder& b, const std::string& tim, const std::string& image) {
             CTimDescriptor d;
             MakeSigned(d, tim, image, *s_a, *s_a);
             return b.BuildTimNoDsAndTimHash(d, 0, false, false, tim);
         },
         56 + 2 * 96 + 596 + 556, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        it::TempDir fresh, over;
        for (const it::TempDir* dir : {&fresh, &over})
            it::WriteFile(*dir / "obm.bin", it::RandomBytes(3000, 43));
        // The old TIM is longer than the new one: every byte of it must go.
        it::WriteFile(over / "tim.bin", std::vector<uint8_t>(8192, 0xA5));
        // Not the mode of a new TIM, so keeping it can be told apart from making the file anew.
        ASSERT_EQ(chmod((over / "tim.bin").c_str(), 0600), 0);

        std::string out;
        ASSERT_TRUE(Run([&](CImageBuilder& b) { return c.build(b, fresh / "tim.bin", fresh / "obm.bin"); }, out))
            << out;
        ASSERT_TRUE(Run([&](CImageBuilder& b) { return c.build(b, over / "tim.bin", over / "obm.bin"); }, out))
            << out;
        const auto tim = it::ReadFile(over / "tim.bin");
        // This holds for the signed cases because this kind of RSA signature has no random part:
        // the same key and bytes give the same signature.
        EXPECT_EQ(tim, it::ReadFile(fresh / "tim.bin"));
        ASSERT_EQ(tim.size(), c.size);
        if (c.signedTim) {
            // Signed over the new bytes, not over the old TIM's.
            const std::vector<uint8_t> tbs(tim.begin(), tim.end() - 256);
            // The signature area is 256 bytes, but a 1024-bit key fills only the first 128, lowest
            // byte first. Counting from the end skips the 128 padding bytes and reverses the rest:
            // in 1656 bytes this takes 1527 down to 1400, the big-endian form openssl expects.
            const std::vector<uint8_t> sig(tim.rbegin() + 128, tim.rbegin() + 256);
            EXPECT_TRUE(it::OpensslVerify(s_keys->path(), "sha256", s_a->pubPem, tbs, sig));
        }
        EXPECT_EQ(Mode(over / "tim.bin"), 0600u);
        EXPECT_EQ(Mode(fresh / "tim.bin"), 0644u);
        for (const it::TempDir* dir : {&fresh, &over})
            EXPECT_EQ(Names(dir->path()), (std::set<std::string>{"obm.bin", "tim.bin"}));
    }
}

}  // namespace image_builder_atomic_test
