#pragma once

// The entry points that make files from a BLF without downloading anything:
// the folder of FBF files, the TIM and NTIM headers, the DTIM public-key
// component files, a TIM without its signature together with the hash an
// external signer signs, the signed TIM joined from such a TIM and the
// signature that comes back, and the web-upgrade (OTA) package.
//
// Each runs on the one process-wide engine (GetImagePreparer) under the full
// entry guard and answers with a success flag; a failure prints one message.
// Path arguments are made absolute against the program folder (a path of
// more than 1023 characters is refused with a message).

#include <cstdint>

// Makes the FBF files of the BLF in the run's temp folder and moves that
// folder to `outputFolder`, replacing whatever was there. False when the
// files could not be made or the folder could not be put in place.
bool DoPlateforge(const char* blfPath, const char* outputFolder);

// Makes the TIM (and, for platform types above 6, the DTIM) files of the
// BLF. `outputFolder` (may be null or empty) receives copies of every TIM
// file made. `appendObm` appends the boot-loader images to the TIM file;
// `enableAllImages` enables every image first; `keyFile` (may be null)
// replaces the BLF's key sections when it exists.
bool NTimBuilder(const char* blfPath, const char* outputFolder, int appendObm, bool enableAllImages,
                 const char* keyFile);

// Writes the DTIM key's RSA modulus and exponent as little-endian 32-bit
// words. `keyFile` (may be null) holds the DTIM key in place of the BLF.
bool CreateDtimPublicKeyCompFile(const char* blfPath, const char* keyFile, const char* modulusFile,
                                 const char* exponentFile);

// Joins a TIM without signature and its signature (at most 256 bytes,
// zero-padded to 256; byte-reversed when `reverse` is not 0) into the TIM
// file of `timKind`: the TIM header file for the DKB and FBF TIMs (kinds 100
// and 101), else the TIM the BLF names for that TIM-included type.
bool CreateSignedTimFile(const char* blfPath, const char* timNoDsFile, const char* signatureFile, uint32_t timKind,
                         int reverse, const char* timHeaderFile);

// A TIM without signature and its hash for the TIM-included type (1 and 5
// the main TIM, others a DTIM, whose keys are replaced by the encryption key
// of the two signature files).
bool CreateTimHashWithDtimKeys(const char* blfPath, const char* keyFile, const char* dtimModulusDsFile,
                               const char* dtimExponentDsFile, uint32_t timIncludedType, const char* timHashFile,
                               uint8_t keyFlag);

// The FBF files in `fbfFolder`, then the TIM of the FBF files without
// signature and its hash.
bool CreateFbfTimHash(const char* blfPath, const char* publicKeyFile, const char* timHashFile,
                      const char* fbfFolder);

// The main TIM with the platform's DKB list, without signature, and its hash.
bool CreateTimHash(const char* blfPath, const char* publicKeyFile, const char* timHashFile);

// The web-upgrade package with fragmented, LZMA-compressed differential
// patches of the images in the two folders. `unused` is not read.
bool MakeWebUpgradeFbf(const char* blfPath, const char* splitSize, const char* firstFolder,
                       const char* secondFolder, uint32_t fragmentSize, int unused, uint8_t patchFlag);
// The web-upgrade package with whole differential patches.
bool MakeWebUpgradeFbfEx(const char* blfPath, const char* splitSize, const char* firstFolder,
                         const char* secondFolder);
