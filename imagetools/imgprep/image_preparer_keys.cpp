// Signing keys taken from key files, and the export of the DTIM key's
// public components.
#include <cstdint>
#include <vector>

#include "imagetools/base/file_utils.h"
#include "imagetools/base/log.h"
#include "imagetools/base/staged_file.h"
#include "imagetools/base/zmrbhd_exception.h"
#include "imagetools/imgprep/image_preparer.h"

namespace {

// Runs a key-section read of the BLF reader; a section the reader cannot
// take counts as a failed read, as its message says.
// The reader caches files by path: a key file rewritten under the same path
// must be read afresh.
template <class Read>
bool ReadKeySection(CBlfParser& parser, Read read)
{
    parser.ClearBlfCache();
    try {
        return read();
    } catch (const CZMRBHDexception& e) {
        PrintErrorLog("%s\n", e.GetMessage().c_str());
        return false;
    }
}

// Writes `count` words from `first` as little-endian bytes, through a staged
// file so that a failure leaves no cut file behind.
bool WriteWordFile(const std::string& path, const uint32_t* first, uint32_t count)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(count * 4u);
    for (uint32_t i = 0; i < count; ++i)
        for (int b = 0; b < 4; ++b)
            bytes.push_back(static_cast<uint8_t>(first[i] >> (8 * b)));
    CStagedFile file;
    if (!file.Open(path)) {
        PrintErrorLog("Open file %s failed.\n", path.c_str());
        return false;
    }
    if (!file.Write(bytes.data(), bytes.size()) || !file.Commit()) {
        PrintErrorLog("Open file %s failed.\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

bool CImagePreparer::ProcessTimDSPublicKey(const std::string& keyFile)
{
    m_RunInputFiles.push_back(keyFile);
    if (!ReadKeySection(m_BlfParser, [&] { return m_BlfParser.ParseDSAInfoFromFile(keyFile); })) {
        PrintErrorLog("Process Tim Digital Signature Public Key Failed.");
        return false;
    }
    const CTimDescriptor& read = m_BlfParser.GetTimDescriptor();
    m_TimDescriptor.SetDsRecord(read.GetDsRecord());
    const CKey* key = read.GetDigitalSignature().GetKey();
    m_TimDescriptor.GetDigitalSignature().SetKey(key ? key->Clone() : nullptr);
    return true;
}

bool CImagePreparer::ProcessDTimKeyDataFile(const std::string& keyFile)
{
    m_RunInputFiles.push_back(keyFile);
    if (!ReadKeySection(m_BlfParser, [&] { return m_BlfParser.ParseDtimKeyInfoFromFile(keyFile); })) {
        PrintErrorLog("Process DTim Key Data File Failed.");
        return false;
    }
    const CKey* key = m_BlfParser.GetTimDescriptor().GetDtimKey();
    m_TimDescriptor.DtimKey() = key ? key->Clone() : nullptr;
    return true;
}

bool CImagePreparer::GenerateDtimPublicKeyCompFile(const std::string& modulusFile, const std::string& exponentFile)
{
    const CKey* key = m_TimDescriptor.GetDtimKey();
    if (!key) {
        PrintErrorLog("DTIMKeyData is NULL/n");
        return false;
    }
    const uint32_t words = KeyWordCount(key->GetKeySize());
    // The record holds 64 words per component: a larger key cannot be
    // exported without reading past them.
    if (words > kRsaAreaWords) {
        PrintErrorLog("DTIM key of %u bits is larger than the %u bits a key record holds\n", key->GetKeySize(),
                      kRsaMaxKeyBits);
        return false;
    }
    const uint32_t algorithm = key->GetEncryptAlgorithmIdValue();
    if (algorithm != 0 && algorithm != 3 && algorithm != 4) {
        PrintErrorLog("Don't support EncryptAlgorithmId %s/n/n", key->GetEncryptAlgorithmName().c_str());
        return false;
    }
    const KeyRecord record = key->GetKeyRecord();
    return WriteWordFile(modulusFile, &record.words[KeyRecord::kModulusWord], words) &&
           WriteWordFile(exponentFile, &record.words[KeyRecord::kExponentOrXWord], words);
}

void CImagePreparer::SetSignatureKeyFile(const std::string& keyFile)
{
    if (!keyFile.empty() && IsFileExist(keyFile)) {
        m_RunInputFiles.push_back(keyFile);
        m_BlfParser.SetSignatureKeyFile(keyFile);
    }
}

void CImagePreparer::ClearSkipTimBuilder()
{
    m_SkipTimBuilder = false;
    m_BlfSettings.SkipTimBuilder = false;
    m_BlfParser.GetBlfSettings().SkipTimBuilder = false;
}
