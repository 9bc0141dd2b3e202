// [Keys_Data], [Digital_Signature_Data] and [DTIM_Keys_Data].
#include <algorithm>
#include <fstream>

#include "imagetools/blf/blf_parser.h"
#include "imagetools/blf/blf_reader_lines.h"
#include "imagetools/tim/ecc_key.h"
#include "imagetools/tim/rsa_key.h"

using blfreader::Contains;
using blfreader::NextLine;
using blfreader::PrintLine;

namespace {

constexpr const char* kNotAvailable = "NOT AVAILABLE";
// From this TIM version on, [Keys_Data] gives key sizes in bits and names an algorithm per key.
// Below it, sizes are in bytes and no algorithm is read there.
constexpr uint32_t kKeySizeInBitsVersion = 0x30300;

// The first name the value contains gives the id; -1 for none.
int AlgorithmId(const std::string& value)
{
    // The position in this list is the id that gets stored, so "ECDSA_256" gives 5. MakeKey tests
    // for 5 and 6, so inserting or reordering names changes which key class is built.
    static constexpr const char* kNames[] = {"Velkora_DS",       "PKCS1_v1_5_Tessel", "PKCS1_v2_1_Tessel",
                                             "PKCS1_v1_5_Ippcp", "PKCS1_v2_1_Ippcp",  "ECDSA_256",
                                             "ECDSA_521"};
    for (int id = 0; id < static_cast<int>(std::size(kNames)); ++id) {
        if (Contains(value, kNames[id]))
            return id;
    }
    return -1;
}

// The id is the digest length in bytes: SHA-256 gives 256 / 8 = 32. A value naming none of the
// three gives 0, which the callers refuse.
uint32_t HashId(const std::string& value)
{
    if (Contains(value, "SHA-160"))
        return 20;
    if (Contains(value, "SHA-256"))
        return 32;
    if (Contains(value, "SHA-512"))
        return 64;
    return 0;
}

std::unique_ptr<CKey> MakeKey(int algorithm)
{
    // Ids other than the two ECDSA ones get an RSA key, including the 0 that ParseKeyInfo starts
    // from.
    if (algorithm == 5 || algorithm == 6)
        return std::make_unique<CECCKey>();
    return std::make_unique<CRSAKey>();
}

[[noreturn]] void FailKey(const std::string& text)
{
    PrintLine(text);
    ThrowZmrbhd("%s in ParseKeyInfo", text.c_str());
}

// A byte count too large for a bit count stays too large (and is refused).
uint32_t BytesToBits(uint32_t bytes)
{
    // 256 bytes give 2048 bits. 0x20000000 bytes would wrap round to 0 bits and look like a small
    // size, so it becomes 0xFFFFFFFF instead.
    return bytes > 0xFFFFFFFFu / 8 ? 0xFFFFFFFFu : bytes * 8;
}

// Reads a component block after its name line: every "key = 0x..." line up
// to the line holding the end name (or the end of the file) adds its value.
// `line` is left holding the end line.
void ReadBlock(std::istream& in, std::string& line, const std::string& name, WordList& words, const std::string& file)
{
    const std::string endName = "End_" + name;
    while (NextLine(in, line, file)) {
        if (Contains(line, endName))
            return;
        std::string key;
        std::string value;
        // Words are kept as text in file order; FillDsRecordKey later turns them into numbers by
        // position.
        if (Contains(line, "0x") && CTimLib::SplitKeyValue(line, key, value))
            words.push_back(value);
    }
    // The file ended without an end line. Clearing the text keeps the caller from matching a block
    // name in what was left over.
    line.clear();
}

// The component blocks a key section may hold, in the order they are tested
// on each line.
void ReadComponentBlocks(std::istream& in, std::string& line, CKey& key, bool withPrivate, const std::string& file)
{
    struct Block {
        const char* name;
        WordList* words;
    };
    std::vector<Block> blocks;
    // The key's class decides which block names are looked for. The entries point at the key's own
    // lists, so ReadBlock fills the key directly.
    if (auto* ecc = dynamic_cast<CECCKey*>(&key)) {
        blocks = {{"ECDSA_Public_Key_CompX", &ecc->CompXList()}, {"ECDSA_Public_Key_CompY", &ecc->CompYList()}};
        if (withPrivate)
            blocks.push_back({"ECDSA_Private_Key", &ecc->PrivateKeyList()});
    } else if (auto* rsa = dynamic_cast<CRSAKey*>(&key)) {
        blocks = {{"RSA_Public_Exponent", &rsa->PublicExponentList()}, {"RSA_System_Modulus", &rsa->ModulusList()}};
        if (withPrivate)
            blocks.push_back({"RSA_Private_Key", &rsa->PrivateKeyList()});
    }
    // After a match, `line` holds the end line, which contains that block's name as well. It is
    // tested only against the names still to come, and the callers then read a fresh line, so the
    // block is not opened twice.
    for (const Block& block : blocks) {
        if (Contains(line, block.name))
            ReadBlock(in, line, block.name, *block.words, file);
    }
}

}  // namespace

// Works in two passes: the first walks the section and builds one key per closed block with its
// component words, the second fills in ids and sizes by keyed lookup. The TIM version must already
// be in the header, because it decides which names are read. Bad data leaves by exception, not by
// a false return.
bool CBlfParser::ParseKeyInfo()
{
    CTimDescriptor& tim = m_timDescriptor;
    tim.GetTimHeader().NumKeys = LookupInt("TIM_Configuration", "Number_of_Keys", 0);

    {
        std::ifstream in = blfreader::OpenBlfText(m_blfPath, "ParseKeyInfo");
        std::string line;
        bool found = false;
        while (!found && NextLine(in, line, m_blfPath))
            found = Contains(line, "Keys_Data");
        // Blocks are matched by number, counting up from 1 after each closed block: with n at 2, a
        // Begin_KEY_3 line is passed over.
        int n = 1;
        // Lives outside the loop, so a block whose first line names no algorithm gets the class of
        // the block before it.
        int algorithm = 0;
        bool more = found;
        // `more` turns false at the end of the file and stops both loops. A key whose End_KEY line
        // never comes is dropped, not added to the list.
        while (more && (more = NextLine(in, line, m_blfPath))) {
            if (Contains(line, "End_Keys_Data"))
                break;
            if (!Contains(line, "Begin_KEY_" + std::to_string(n)))
                continue;
            if (!(more = NextLine(in, line, m_blfPath)))
                break;
            std::string k;
            std::string value;
            // The class must be known before component blocks can be read, so the algorithm is
            // taken from the line right after the Begin line. An unknown name gives -1, raised to
            // 0 so a key can still be built; the second pass looks the name up again and refuses
            // it.
            if (TimVersion() >= kKeySizeInBitsVersion && Contains(line, "Encrypt_Algorithm_ID") &&
                SplitKeyValue(line, k, value))
                algorithm = std::max(AlgorithmId(value), 0);
            std::unique_ptr<CKey> key = MakeKey(algorithm);
            const std::string endKey = "End_KEY_" + std::to_string(n);
            while ((more = NextLine(in, line, m_blfPath))) {
                if (Contains(line, endKey)) {
                    tim.GetKeyList().push_back(std::move(key));
                    ++n;
                    break;
                }
                ReadComponentBlocks(in, line, *key, false, m_blfPath);
            }
        }
    }

    int i = 1;
    // The list order follows the block numbers, so the first key reads "1_KEY_Key_ID" and the
    // second "2_KEY_Key_ID".
    for (const auto& key : tim.GetKeyList()) {
        auto name = [i](const char* field) { return std::to_string(i) + "_KEY_" + field; };
        key->SetKeyIdTag(Lookup("Keys_Data", name("Key_ID"), kNotAvailable));
        const uint32_t hash = HashId(Lookup("Keys_Data", name("Hash_Algorithm_ID"), kNotAvailable));
        if (hash == 0)
            FailKey("Failed to parse key to get Hash_Algorithm_ID in blf file");
        key->SetHashAlgorithmId(hash);
        key->SetChanged(true);
        const bool inBits = TimVersion() >= kKeySizeInBitsVersion;
        const uint32_t keySize = LookupInt("Keys_Data", name(inBits ? "Key_Size_in_bits" : "Modulus_Size_in_bytes"),
                                           0xFFFFFFFF);
        // 0xFFFFFFFF marks a missing entry, so a BLF that writes this very value fails in the same
        // way.
        if (keySize == 0xFFFFFFFF)
            FailKey(inBits ? "Failed to parse key to get Key_Size_in_bytes in blf file"
                           : "Failed to parse key to get Modulus_Size_in_bytes in blf file");
        // Sizes the record areas cannot hold are refused by the key itself.
        if (!key->SetKeySize(inBits ? keySize : BytesToBits(keySize)))
            FailKey("Unsupported key size of key " + std::to_string(i) + " in blf file");
        const uint32_t publicSize = LookupInt("Keys_Data", name("Public_Key_Size_in_bytes"), 0xFFFFFFFF);
        if (publicSize == 0xFFFFFFFF)
            FailKey("Failed to parse key to get Public_Key_Size_in_bytes in blf file");
        if (!key->SetPublicKeySize(inBits ? publicSize : BytesToBits(publicSize)))
            FailKey("Unsupported public key size of key " + std::to_string(i) + " in blf file");
        if (inBits) {
            const int algorithm = AlgorithmId(Lookup("Keys_Data", name("Encrypt_Algorithm_ID"), kNotAvailable));
            if (algorithm < 0)
                FailKey("Failed to parse key to get Encrypt_Algorithm_ID in blf file");
            key->SetChanged(true);
            key->SetEncryptAlgorithmId(algorithm);
        }
        ++i;
    }
    return true;
}

// Takes the ids and the size by keyed lookup, then walks the same file for the component words,
// private ones included. The source is the separate key file when one is set, else the BLF; the
// TIM version comes from the descriptor either way.
void CBlfParser::ParseSignatureSection(KeySection which)
{
    const bool signature = which == KeySection::Signature;
    const char* section = signature ? "Digital_Signature_Data" : "DTIM_Keys_Data";
    const char* endLine = signature ? "End_Digital_Signature_Data" : "End_DTIM_Keys_Data";
    const char* where = signature ? "ParseDSAInfo" : "ParseDtimKeyInfo";
    const std::string& file = KeySourcePath();
    CTimDescriptor& tim = m_timDescriptor;

    const int algorithm = AlgorithmId(GetProfileString(section, "DSA_Algorithm", kNotAvailable, file));
    if (algorithm < 0)
        ThrowZmrbhd("unknown DSAID in %s", where);
    CKey* key = nullptr;
    // The descriptor owns the new key; `key` is a borrowed pointer through which the rest of the
    // method fills it.
    if (signature) {
        tim.GetDigitalSignature().SetKey(MakeKey(algorithm));
        key = tim.GetDigitalSignature().GetKey();
    } else {
        tim.DtimKey() = MakeKey(algorithm);
        key = tim.DtimKey().get();
    }
    const uint32_t hash = HashId(GetProfileString(section, "Hash_Algorithm_ID", kNotAvailable, file));
    if (hash == 0)
        ThrowZmrbhd("%s", "unknown HashAlgID in ParseDSAInfo");
    key->SetHashAlgorithmId(hash);
    key->SetEncryptAlgorithmId(algorithm);
    key->SetChanged(true);

    // This section's size is a bit count under either name.
    const uint32_t bits = GetProfileInt(
        section, TimVersion() >= kKeySizeInBitsVersion ? "Key_Size_in_bits" : "Modulus_Size_in_bytes", 0, file);
    const bool sized = signature ? tim.GetDigitalSignature().SetKeySize(bits) : key->SetKeySize(bits);
    if (!sized)
        ThrowZmrbhd("Unsupported key size of %u bits in %s", bits, where);
    // FillDsRecordKey chooses its branch and word count from these fields, so they must be in
    // place before ParseDSAInfo calls it.
    if (signature) {
        DsRecord& record = tim.GetDsRecord();
        record.DSAlgorithmID() = static_cast<uint32_t>(algorithm);
        record.HashAlgorithmID() = hash;
        record.KeySize() = bits;
    }

    std::ifstream in = blfreader::OpenBlfText(file, "ParseDSAInfo");
    std::string line;
    while (NextLine(in, line, file)) {
        if (!Contains(line, section))
            continue;
        while (NextLine(in, line, file)) {
            // The end line contains the section name too. Consuming it here keeps the outer loop
            // from taking it for the start of another section.
            if (Contains(line, endLine))
                break;
            ReadComponentBlocks(in, line, *key, true, file);
        }
    }
}

bool CBlfParser::ParseDSAInfo()
{
    ParseSignatureSection(KeySection::Signature);
    DsRecord& record = m_timDescriptor.GetDsRecord();
    const uint32_t algorithm = record.DSAlgorithmID();
    const bool ok = FillDsRecordKey(m_timDescriptor);
    // Ids 2 and 4 rename the key "Velkora_DS", whose own id is 0; the record
    // keeps the id the section names.
    record.DSAlgorithmID() = algorithm;
    return ok;
}

bool CBlfParser::ParseDtimKeyInfo()
{
    ParseSignatureSection(KeySection::Dtim);
    return true;
}

bool CBlfParser::ParseDSAInfoFromFile(const std::string& path)
{
    PrintLog("\nParsing Blf file: %s\n", path.c_str());
    // The path stays set after the call, yet a separate key file still takes precedence for the
    // section. Nothing is cleared first, so the TIM version already in the descriptor applies.
    m_blfPath = path;
    if (!ParseDSAInfo()) {
        PrintLine("ParseDSAInfo failed");
        return false;
    }
    return true;
}

bool CBlfParser::ParseDtimKeyInfoFromFile(const std::string& path)
{
    PrintLog("\nParsing Blf file: %s\n", path.c_str());
    m_blfPath = path;
    if (!ParseDtimKeyInfo()) {
        PrintLine("ParseDTIMKeyInfo failed");
        return false;
    }
    return true;
}

// Copies the public components of the signature key into the record. Without a key the record is
// left alone and the result is still true.
bool CBlfParser::FillDsRecordKey(CTimDescriptor& descriptor)
{
    DsRecord& record = descriptor.GetDsRecord();
    const CKey* key = descriptor.GetDigitalSignature().GetKey();
    if (!key)
        return true;
    // Every copy stays inside its record area, whatever size the BLF gave.
    auto copy = [](const WordList& list, uint32_t count, uint32_t area, size_t first, DsRecord& r) {
        // The shortest of the three limits wins: a 2048-bit RSA key asks for 64 words, but if the
        // BLF lists 60, at most 60 are copied and the remaining words keep their contents.
        const size_t n = std::min<size_t>({list.size(), count, area});
        for (size_t i = 0; i < n; ++i)
            r.words[first + i] = ParseNumber(list[i]);
    };
    const auto* ecc = dynamic_cast<const CECCKey*>(key);
    if (ecc && TimVersion() >= kKeySizeInBitsVersion && IsEcdsaAlgorithm(record.DSAlgorithmID())) {
        // 521 bits is no multiple of 32: the plain division used for RSA below would give 16 words
        // and lose 9 bits.
        const uint32_t words = KeyWordCount(record.KeySize());
        copy(ecc->CompXList(), words, kEcdsaAreaWords, DsRecord::kEcdsaXWord, record);
        copy(ecc->CompYList(), words, kEcdsaAreaWords, DsRecord::kEcdsaYWord, record);
        return true;
    }
    // Outside the ECDSA branch the key's own values replace those in the record, which is why
    // ParseDSAInfo saves the algorithm id beforehand.
    record.DSAlgorithmID() = key->GetEncryptAlgorithmIdValue();
    record.HashAlgorithmID() = key->GetHashAlgorithmIdValue();
    record.KeySize() = key->GetKeySize();
    if (const auto* rsa = dynamic_cast<const CRSAKey*>(key)) {
        const uint32_t words = key->GetKeySize() / 32;
        copy(rsa->PublicExponentList(), words, kRsaAreaWords, DsRecord::kRsaExponentWord, record);
        copy(rsa->ModulusList(), words, kRsaAreaWords, DsRecord::kRsaModulusWord, record);
    }
    // An ECDSA key in a TIM too old for ECDSA has no RSA components to copy.
    return true;
}
