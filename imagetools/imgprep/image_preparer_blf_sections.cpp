// The list sections of a written BLF: signing keys, the DTIM key and the
// reserved data in its three forms (old, converted, current).
#include <fmt/format.h>
#include <openssl/crypto.h>

#include <ostream>

#include "imagetools/erd/reserved_package_data.h"
#include "imagetools/imgprep/image_preparer.h"
#include "imagetools/tim/ecc_key.h"
#include "imagetools/tim/rsa_key.h"

namespace {

// Header versions strictly above this value get the new key layout: 0x302FF itself is still old,
// 0x30300 is the first new one. The BLF writer holds an equal constant for the signature section,
// and the two must change together or one BLF would mix both layouts.
constexpr uint32_t kNewKeyLayoutVersion = 0x302FF;
constexpr const char* kNeraPackage = "NERA_CUMIZED_INFO_TRANSFER_TOAP_ID";

// Adds one named block of numbered words. An empty list adds nothing, not even the name, so
// callers can pass lists that a key may not have filled. Numbering starts at 1: two words give "#1
// = ...", "#2 = ..." and then the "End_" line.
void AppendWordList(std::string& text, const char* name, const WordList& list)
{
    if (list.empty())
        return;
    text += fmt::format("{}\n", name);
    for (size_t i = 0; i < list.size(); ++i)
        text += fmt::format("#{} = {}\n", i + 1, list[i]);
    text += fmt::format("End_{}\n", name);
}

// Picks the branch by the numeric algorithm value; whatever is not 5 or 6 is handled as RSA by
// both key writers.
bool IsEcdsaValue(uint32_t algorithm)
{
    return algorithm == 5 || algorithm == 6;
}

}  // namespace

// Builds the whole section in one string and writes it once. Block numbers follow the order of the
// key list, starting at 1, and both the begin and end lines carry the number.
bool CImagePreparer::WriteKeysData(std::ostream& out)
{
    const KeyList& keys = m_TimDescriptor.GetKeyList();
    if (keys.empty()) {
        // Without keys the closing line is written alone and the [Keys_Data] line is left out.
        CTimLib::WriteString(out, "End_Keys_Data\n");
        return true;
    }
    const bool newLayout = m_TimDescriptor.GetTimHeader().Version > kNewKeyLayoutVersion;
    std::string text = "[Keys_Data]\n";
    int n = 0;
    for (const auto& key : keys) {
        ++n;
        text += fmt::format("Begin_KEY_{}\n", n);
        // The BLF reader chooses the key's class (RSA or ECDSA) from the line
        // right after the block's start, so the algorithm comes first.
        if (newLayout)
            text += fmt::format("{}_KEY_Encrypt_Algorithm_ID = {}\n", n, key->GetEncryptAlgorithmName());
        text += fmt::format("{}_KEY_Key_ID = {}\n", n, key->GetKeyTag());
        text += fmt::format("{}_KEY_Hash_Algorithm_ID = {}\n", n, key->GetHashAlgorithmName());
        if (newLayout) {
            text += fmt::format("{}_KEY_Key_Size_in_bits = {}\n", n, key->GetKeySize());
            text += fmt::format("{}_KEY_Public_Key_Size_in_bytes = {}\n", n, key->GetPublicKeySize());
        } else {
            // The old layout states sizes in bytes while the key holds bits, so a 2048-bit key is
            // written as 256 here and as 2048 in the new layout.
            text += fmt::format("{}_KEY_Modulus_Size_in_bytes = {}\n", n, key->GetKeySize() / 8);
            text += fmt::format("{}_KEY_Public_Key_Size_in_bytes = {}\n", n, key->GetPublicKeySize() / 8);
        }
        // The algorithm value picks the branch and the cast then confirms the class. If the two
        // disagree the cast gives null, and the block is closed without any key words instead of
        // reading the wrong type.
        if (IsEcdsaValue(key->GetEncryptAlgorithmIdValue())) {
            if (const auto* ecc = dynamic_cast<const CECCKey*>(key.get())) {
                AppendWordList(text, "ECDSA_Public_Key_CompX", ecc->CompXList());
                AppendWordList(text, "ECDSA_Public_Key_CompY", ecc->CompYList());
            }
        } else if (const auto* rsa = dynamic_cast<const CRSAKey*>(key.get())) {
            AppendWordList(text, "RSA_Public_Exponent", rsa->PublicExponentList());
            AppendWordList(text, "RSA_System_Modulus", rsa->ModulusList());
        }
        text += fmt::format("End_KEY_{}\n", n);
    }
    text += "End_Keys_Data\n";
    CTimLib::WriteString(out, text);
    return true;
}

// Unlike WriteKeysData, this section also carries the private key words. Having no DTIM key is a
// normal case: nothing is written and the result is still true.
bool CImagePreparer::WriteDtimKeysData(std::ostream& out)
{
    const CKey* key = m_TimDescriptor.GetDtimKey();
    if (!key)
        return true;
    std::string text = "[DTIM_Keys_Data]\n";
    text += fmt::format("Hash_Algorithm_ID = {}\n", key->GetHashAlgorithmName());
    text += fmt::format("DSA_Algorithm = {}\n", key->GetEncryptAlgorithmName());
    const bool newLayout = m_TimDescriptor.GetTimHeader().Version > kNewKeyLayoutVersion;
    text += fmt::format("{} = {}\n", newLayout ? "Key_Size_in_bits" : "Modulus_Size_in_bytes", key->GetKeySize());
    if (IsEcdsaValue(key->GetEncryptAlgorithmIdValue())) {
        if (const auto* ecc = dynamic_cast<const CECCKey*>(key)) {
            AppendWordList(text, "ECDSA_Private_Key", ecc->PrivateKeyList());
            AppendWordList(text, "ECDSA_Public_Key_CompY", ecc->CompYList());
            AppendWordList(text, "ECDSA_Public_Key_CompX", ecc->CompXList());
        }
    } else if (const auto* rsa = dynamic_cast<const CRSAKey*>(key)) {
        AppendWordList(text, "RSA_Public_Exponent", rsa->PublicExponentList());
        AppendWordList(text, "RSA_System_Modulus", rsa->ModulusList());
        AppendWordList(text, "RSA_Private_Key", rsa->PrivateKeyList());
    }
    text += "End_DTIM_Keys_Data\n";
    // The write has to come before the wipe below, which overwrites the same buffer.
    CTimLib::WriteString(out, text);
    // The text held the private key.
    OPENSSL_cleanse(text.data(), text.size());
    return true;
}

// Platform type 1 gets the old form, type 0 the converted form and all others the current form. A
// reserved size of zero in the chosen descriptor leaves the section out altogether, opening line
// included.
bool CImagePreparer::WriteReservedData(std::ostream& out)
{
    // For platform type 0 the packages come from the descriptor of the old BLF, not from the one
    // BlfText has just copied out of the record.
    const bool converted = m_PlatformType == 0;
    const CTimDescriptor& tim = converted ? m_OldBlfTimDescriptor : m_TimDescriptor;
    if (tim.GetSizeOfReserved() == 0)
        return true;
    std::string text;
    const auto& packages = tim.GetReservedDataList();
    if (m_PlatformType == 1) {
        text += "[Reserved Data]\n";
        text += CTimLib::ToHex32String(0x4F505448) + "\n";
        // The count is one higher than the number of packages because the closing entry written
        // after the loop is counted too: three packages give 4.
        text += CTimLib::ToHex32String(static_cast<uint32_t>(packages.size() + 1)) + "\n";
        for (const auto& package : packages) {
            text += package->GetPackageId() + "\n";
            text += CTimLib::ToHex32String(package->GetSize()) + "\n";
            for (const std::string& word : package->GetDataList())
                text += word + "\n";
        }
        text += CTimLib::ToHex32String(0x5465726D) + "\n";
        text += CTimLib::ToHex32String(8) + "\n";
        text += "End Reserved Data\n";
    } else {
        text += "[Reserved_Data]\n";
        for (const auto& package : packages) {
            const bool nera = !converted && package->GetPackageName() == kNeraPackage;
            text += package->GetPackageName() + "\n";
            for (const auto& [key, value] : package->GetFieldPairList()) {
                // Drops all-zero pairs of this one package. The test compares text, so "0x0" would
                // be kept, and converted data keeps every pair because nera is false there.
                if (nera && key == "0x00000000" && value == "0x00000000")
                    continue;
                std::string comment;
                // A known field comment follows the value after a semicolon, as in "key =
                // value;comment". Converted data is written without comments.
                if (!converted && package->GetFieldComment(key, comment))
                    text += fmt::format("{} = {};{}\n", key, value, comment);
                else
                    text += fmt::format("{} = {}\n", key, value);
            }
            text += fmt::format("End_{}\n", package->GetPackageName());
        }
        // The BLF reader closes the section at this bracketed line only; a
        // bare end line would let it read on into the following sections.
        text += "[End_Reserved_Data]\n";
    }
    CTimLib::WriteString(out, text);
    return true;
}
