// Keys from key files and the export of the DTIM key's public components.
#include <filesystem>

#include "imagetools/imgprep/imgprep_fixture.h"
#include "imagetools/tim/rsa_key.h"

namespace fs = std::filesystem;
using imgtest::DataPath;
using imgtest::EngineTest;

namespace image_preparer_keys_test {

// The modulus as `openssl rsa -noout -modulus` prints it, as bytes.
std::vector<uint8_t> OpensslModulus(const std::string& pem)
{
    // The -noout flag keeps the PEM itself out of stdout, so the output is the single Modulus=
    // line that the parsing below expects.
    const it::RunResult r = it::Run({"openssl", "rsa", "-in", pem, "-noout", "-modulus"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The digits run from just after '=' to the last character that is not a line ending. For
    // "Modulus=AB\n" the '=' is at 7 and B at 9, so two characters are taken from position 8.
    const std::string hex = r.out.substr(r.out.find('=') + 1, r.out.find_last_not_of("\r\n") - r.out.find('='));
    std::vector<uint8_t> bytes;
    // Pairs are read from the front, so the result is most significant byte first. A leftover odd
    // digit would be dropped.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// A key that claims more bits than any key record holds.
class OversizedKey : public CRSAKey {
public:
    // Only the claimed size changes, and no key is loaded, so a refusal has to come from checking
    // the size before the words are copied.
    OversizedKey() { m_uiKeySize = 4096; }
};

TEST_F(EngineTest, DtimComponentFilesAreTheKeysWordsLeastSignificantFirst)
{
    ProcessBoard(imgtest::BoardText());
    // The byte counts are the modulus widths, 2048 / 8 = 256 and 1024 / 8 = 128. The larger key
    // goes first, so the second pass also shows that its size does not linger in the engine.
    const struct {
        std::string pem;
        size_t bytes;
    } keys[] = {{"test_dtim_rsa2048.pem", 256}, {"test_dtim_rsa1024.pem", 128}};
    for (const auto& k : keys) {
        const std::string keyFile = boards / "dtim.keys";
        it::WriteText(keyFile, imgtest::KeySection("DTIM_Keys_Data", DataPath(k.pem)));
        std::string out = imgtest::Capture([&] { EXPECT_TRUE(engine->ProcessDTimKeyDataFile(keyFile)); });
        const std::string modulus = boards / "modulus.bin";
        const std::string exponent = boards / "exponent.bin";
        // The export takes no key argument and works on the engine's current DTIM key, so the key
        // file has to be processed first.
        out = imgtest::Capture([&] { EXPECT_TRUE(engine->GenerateDtimPublicKeyCompFile(modulus, exponent)); });
        auto bytes = it::ReadFile(modulus);
        ASSERT_EQ(bytes.size(), k.bytes) << k.pem;
        // The file is least significant byte first and openssl prints the opposite order, so one
        // side is reversed before comparing.
        std::reverse(bytes.begin(), bytes.end());
        EXPECT_EQ(bytes, OpensslModulus(DataPath(k.pem))) << k.pem;
        // The exponent file is as wide as the modulus. 65537 is 0x010001, which puts a 1 at
        // offsets 0 and 2 and zeros elsewhere.
        std::vector<uint8_t> e(k.bytes, 0);
        e[0] = 0x01;
        e[2] = 0x01;
        EXPECT_EQ(it::ReadFile(exponent), e) << k.pem;
    }
}

TEST_F(EngineTest, DtimComponentExportRefusals)
{
    ProcessBoard(imgtest::BoardText());
    // This reference points into the object the descriptor owns. It is used only in the loop,
    // because assigning a new key to DtimKey() below destroys that object.
    CKey& key = *engine->m_TimDescriptor.DtimKey();
    const std::string modulus = boards / "m.bin";
    const std::string exponent = boards / "e.bin";
    const struct {
        int32_t algorithm;
        bool ok;
    } algorithms[] = {{5, false}, {1, false}, {3, true}, {0, true}};
    for (const auto& c : algorithms) {
        key.SetEncryptAlgorithmId(c.algorithm);
        bool ok = false;
        const std::string out = imgtest::Capture([&] { ok = engine->GenerateDtimPublicKeyCompFile(modulus, exponent); });
        EXPECT_EQ(ok, c.ok) << c.algorithm;
        if (!c.ok) {
            EXPECT_NE(out.find("Don't support EncryptAlgorithmId " + key.GetEncryptAlgorithmName() + "/n/n"),
                      std::string::npos);
        }
    }
    // The accepted algorithms come last in the table and may leave their files behind. Without
    // this removal the later exists check could not show that the refused export wrote nothing.
    fs::remove(modulus);
    fs::remove(exponent);

    // A key wider than the record would be read past its 64 words.
    engine->m_TimDescriptor.DtimKey() = std::make_unique<OversizedKey>();
    bool ok = true;
    imgtest::Capture([&] { ok = engine->GenerateDtimPublicKeyCompFile(modulus, exponent); });
    EXPECT_FALSE(ok);
    EXPECT_FALSE(fs::exists(modulus));

    // An empty pointer has to end in a message and false, not in a dereference.
    engine->m_TimDescriptor.DtimKey().reset();
    const std::string out = imgtest::Capture([&] { ok = engine->GenerateDtimPublicKeyCompFile(modulus, exponent); });
    EXPECT_FALSE(ok);
    EXPECT_NE(out.find("DTIMKeyData is NULL/n"), std::string::npos);
}

TEST_F(EngineTest, SigningKeyFromAKeyFileReplacesTheBlfs)
{
    ProcessBoard(imgtest::BoardText());
    const std::string keyFile = boards / "ds.keys";
    it::WriteText(keyFile, imgtest::KeySection("Digital_Signature_Data", DataPath("test_dtim_rsa1024.pem")));
    // The second round loads the file over a key that already came from it. The key pointer is
    // fetched again after each call, since loading may replace the object.
    for (int round = 0; round < 2; ++round) {
        bool ok = false;
        imgtest::Capture([&] { ok = engine->ProcessTimDSPublicKey(keyFile); });
        ASSERT_TRUE(ok);
        const CKey* key = engine->m_TimDescriptor.GetDigitalSignature().GetKey();
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->GetKeySize(), 1024u);
        EXPECT_EQ(engine->m_TimDescriptor.GetDsRecord().KeySize(), 1024u);
    }

    it::WriteText(boards / "empty.keys", "[Nothing]\n");
    bool ok = true;
    const std::string out = imgtest::Capture([&] { ok = engine->ProcessTimDSPublicKey(boards / "empty.keys"); });
    EXPECT_FALSE(ok);
    EXPECT_NE(out.find("Process Tim Digital Signature Public Key Failed."), std::string::npos);
    // A file without the signature section must leave the key of the earlier rounds in place,
    // hence still 1024 bits.
    EXPECT_EQ(engine->m_TimDescriptor.GetDigitalSignature().GetKey()->GetKeySize(), 1024u);
}

TEST_F(EngineTest, SignatureKeyFileAndSkipTimBuilder)
{
    ProcessBoard(imgtest::BoardText());
    // Neither an empty name nor a file that does not exist may mark the key file as set.
    engine->SetSignatureKeyFile("");
    engine->SetSignatureKeyFile(boards / "missing.keys");
    EXPECT_FALSE(engine->m_BlfParser.IsKeyFileSet());
    it::WriteText(boards / "k.keys", imgtest::KeySection("Digital_Signature_Data", DataPath("test_ds_rsa2048.pem")));
    engine->SetSignatureKeyFile(boards / "k.keys");
    EXPECT_TRUE(engine->m_BlfParser.IsKeyFileSet());

    // The flag is kept in three places: the engine, its settings and the parser's settings. All
    // are raised first so that one missed by the clearing call shows up.
    engine->m_SkipTimBuilder = true;
    engine->m_BlfSettings.SkipTimBuilder = true;
    engine->m_BlfParser.GetBlfSettings().SkipTimBuilder = true;
    engine->ClearSkipTimBuilder();
    EXPECT_FALSE(engine->m_SkipTimBuilder);
    EXPECT_FALSE(engine->m_BlfSettings.SkipTimBuilder);
    EXPECT_FALSE(engine->m_BlfParser.GetBlfSettings().SkipTimBuilder);
}

}  // namespace image_preparer_keys_test
