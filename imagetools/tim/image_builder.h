#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imagetools/base/tim_lib.h"
#include "imagetools/base/unique_file.h"
#include "imagetools/tim/key.h"

class CBinFileWriter;
class CDigitalSignature;
class CEncryptKey;
class CImageDescription;
class CTimDescriptor;

// The TIM writer: turns a TIM descriptor into the binary TIM the boot ROM
// reads, hashing the images, writing the key records, the reserved area and
// either the signature or the TIM self-hash.
//
// A TIM or image whose path lies in the temp folder of the work folder
// (<work>/temp/...) is an entry of the BinFile.bin container, not a file.
//
// A pipeline writes a TIM file as a staged file beside it (same folder,
// unique name) and renames it over the TIM only when every step succeeded;
// a failed build removes the staged file and leaves the TIM as it was.
class CImageBuilder : public CTimLib {
public:
    // `skip` makes BuildTim succeed without writing anything. The container
    // is the process-wide one unless a test hands its own.
    explicit CImageBuilder(bool skip = false, CBinFileWriter* container = nullptr);
    ~CImageBuilder() override;
    CImageBuilder(const CImageBuilder&) = delete;
    CImageBuilder& operator=(const CImageBuilder&) = delete;

    // ---- Pipelines ---------------------------------------------------------
    bool BuildTim(CTimDescriptor& descriptor, int blockAddressFlag, int platformType,
                  const std::string& workFolder, bool prefixFbfImages, bool sign, bool prefixAllImages);
    bool BuildTimInFolder(CTimDescriptor& descriptor, int platformType, const std::string& workFolder,
                          bool prefixFbfImages, bool sign, bool prefixAllImages);
    // A trusted TIM up to the public part of its signature block, to be
    // signed elsewhere.
    bool BuildTimNoDsAndTimHash(CTimDescriptor& descriptor, int blockAddressFlag, bool prefixFbfImages,
                                bool prefixAllImages, const std::string& outputPath);

    // ---- Writing steps -----------------------------------------------------
    bool ProcessImages(uint32_t& sizeToSign, uint32_t& timLengthToSign, CTimDescriptor& descriptor,
                       bool prefixFbfImages, bool sign, bool prefixAllImages,
                       const std::string* outputPath = nullptr);
    bool ProcessReservedData(CTimDescriptor& descriptor);
    // Copies the image with its id word in front into <work>/temp/ of the
    // container ("Dkb.bin" for DKBI, else "<name>_h.bin").
    bool PrependID(const std::string& sourcePath, const CImageDescription& image);
    static bool PrependIdToFile(const std::string& sourcePath, const std::string& destinationPath,
                                const std::string& idTag);
    bool IsTempFolderFile(const std::string& path) const;
    static int GetImageTypeCode(const std::string& fileType);
    static uint32_t GetTimLengthToSign(const CTimDescriptor& descriptor);

    // ---- Trust steps -------------------------------------------------------
    bool ProcessKeyInfo(CTimDescriptor& descriptor);
    static bool GenerateKeyHash(const CTimDescriptor& descriptor, KeyRecord& record);
    bool ProcessDsaInfo(CTimDescriptor& descriptor);
    bool EncryptTimImgWithRSA(CTimDescriptor& descriptor, uint32_t sizeToSign);
    bool EncryptTimImgWithECDSA(CTimDescriptor& descriptor, uint32_t sizeToSign);
    bool CalcRsaSign(CTimDescriptor& descriptor, const uint8_t* data, uint32_t length,
                     const std::string& hashName);
    bool CalcEcdsaSign(CTimDescriptor& descriptor, const uint8_t* data, uint32_t length,
                       const std::string& hashName);
    void ReverseTimSignature(const CTimDescriptor& descriptor);
    static void ReverseDsSignature(DsRecord& record);
    bool InstallDigitalSignature(CTimDescriptor& descriptor);
    bool InstallTimHash();
    // Makes `encrypted` the "ENCK" key carrying `key`'s public key signed
    // with the signing descriptor's key. False, `encrypted` not marked
    // encrypted, when a signature cannot be made.
    bool EncryptPublicKeyWithDs(CTimDescriptor& dtimDescriptor, CTimDescriptor& signingDescriptor,
                                const CKey& key, CEncryptKey& encrypted);

    // ---- Digests and signatures --------------------------------------------
    // "SHA-160", "SHA-256" or "SHA-512"; the digest (20, 32 or 64 bytes).
    static bool DigestBuffer(const uint8_t* data, uint32_t length, const std::string& hashName,
                             uint8_t* digest);
    // The first `length` bytes of a file, streamed; a short file's last
    // partial chunk counts as padded with 0xFF to a multiple of 4 bytes.
    static bool DigestFile(const std::string& path, uint32_t length, const std::string& hashName,
                           uint8_t* digest);
    static void Md5Buffer(const uint8_t* data, uint32_t length, uint8_t* digest);
    static std::string HashIdToName(uint32_t id);
    static bool RsaSignBuffer(const uint8_t* data, uint32_t length, uint8_t* signature,
                              uint32_t* signatureLength, const std::string& hashName,
                              const uint32_t* privateExponent, const uint32_t* publicExponent,
                              const uint32_t* modulus, uint32_t keyBytes);
    static bool EcdsaSignBuffer(const uint8_t* data, uint32_t length, uint8_t* signature,
                                uint32_t* signatureLength, const std::string& hashName,
                                const uint32_t* privateKey, const uint32_t* x, const uint32_t* y,
                                uint32_t keyBytes);
    static bool RsaVerifyBuffer(const uint8_t* digest, uint32_t length, const uint8_t* signature,
                                uint32_t signatureLength, const uint32_t* privateExponent,
                                const uint32_t* publicExponent, const uint32_t* modulus, uint32_t keyBytes);

    // Digests the image's first size-to-hash bytes from an open source into
    // the image's hash words (missing bytes count as 0xFF).
    class CImageSource;
    bool CalcHash(CImageSource* source, CImageDescription& image);

    // Reads the open TIM file whole into `buffer` (4 spare bytes when its
    // size is a multiple of 4), filled first with 0xFF or 0.
    bool LoadTimBinFileToTimBuffer(std::vector<uint8_t>& buffer, uint32_t& size, bool fillWithFF);

    // ---- State -------------------------------------------------------------
    const std::string& GetTimPath() const { return m_timPath; }
    const std::string& GetWorkFolder() const { return m_workFolder; }
    int GetBlockAddressFlag() const { return m_blockAddressFlag; }
    int GetPlatformType() const { return m_platformType; }
    const uint8_t* GetSignatureBuffer() const { return m_signature; }

private:

    bool TimInContainer() const { return IsTempFolderFile(m_timPath); }
    // The file that holds the TIM's bytes: the staged file while a pipeline
    // builds it, else the TIM itself. Messages always name m_timPath.
    const std::string& TimFilePath() const { return m_stagedPath.empty() ? m_timPath : m_stagedPath; }
    bool OpenStagedTim();
    bool CommitStagedTim();
    void DiscardStagedTim();
    // Runs a pipeline's steps with the TIM file staged, then commits it or
    // removes it.
    bool RunStaged(const CTimDescriptor& descriptor, const std::function<bool()>& steps);
    // After a failed build: removes the TIM file the parse created for this
    // build while it is still empty.
    void RemoveCreatedTim(const CTimDescriptor& descriptor) const;
    // True (after a message) when the TIM file is one of the files the TIM
    // reads as its images: writing it would destroy that image.
    bool TimIsOneOfItsImages(const std::vector<std::unique_ptr<CImageDescription>>& images, bool prefixFbfImages) const;
    // The steps every pipeline starts with: images, keys (when signing) and
    // reserved data, each failure named by one line; the file is closed.
    bool WriteTimRecords(CTimDescriptor& descriptor, uint32_t& sizeToSign, bool prefixFbfImages, bool sign,
                         bool prefixAllImages, const std::string* outputPath = nullptr);
    // Appends the signature block, signs the TIM and installs the signature;
    // `reportFailure` names a step that failed. The file is closed.
    bool SignWrittenTim(CTimDescriptor& descriptor, uint32_t sizeToSign, void (*reportFailure)(const char* step));
    // Closes the TIM file; a close that fails a step that had succeeded is
    // reported as the TIM's write error.
    bool CloseTimOutput(bool ok);
    bool OpenTimForAppend();
    bool WriteTim(const void* data, size_t length);
    bool CloseOutput();
    bool TimSize(uint64_t& size);
    bool ReadTimFromStart(uint8_t* buffer, uint32_t length, uint32_t& got);
    bool SignTim(CTimDescriptor& descriptor, uint32_t sizeToSign, bool ecdsa);
    // Wipes the last signature made and gives the key the TIM is signed
    // with; null when the signature block has none.
    const CKey* StartSignature(CDigitalSignature& ds);
    bool VerifyTimSignature(const CTimDescriptor& descriptor, const uint8_t* data, uint32_t length,
                            const std::string& hashName, bool ecdsa) const;
    std::unique_ptr<CImageSource> OpenSource(const std::string& path, bool prefixed, uint64_t& size);

    CBinFileWriter& m_container;
    bool m_skip;
    UniqueFile m_outputFile;
    std::string m_timPath;
    bool m_stageTim = false;   // set while a pipeline runs
    std::string m_stagedPath;  // the staged TIM file, empty when there is none
    std::string m_workFolder;
    int m_blockAddressFlag = 0;
    int m_platformType = 0;
    uint8_t m_signature[256] = {};
};
