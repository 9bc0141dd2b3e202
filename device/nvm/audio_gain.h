#pragma once
/* The audio-gain calibration file "audio_gain_ap.nvm" in the NVM folder and
 * the server that hands one profile's gain record to the audio side over
 * the Unix socket "/usr/nvm_calibration_ACM". Which codec is built in is
 * fixed when nvm is built (NVM_AUDIO_CODEC, 0 = none): without one the
 * server does not run and the file is neither created nor loaded. */

#include <cstddef>
#include <cstdint>
#include <vector>

/* The calibration server; started by the NVM proxy. Ends at once when no
 * codec is built in. */
void* NVM_Calibration_Socket_Server_Thread(void*);

constexpr uint32_t kGainEntrySize = 420;
constexpr size_t kGainHeaderSize = 264;

/* The file's header. */
struct AudioGainFileHeader {
    uint32_t entrySize;  // 420
    uint32_t entryCount;
    char typeName[64];  // "ACMCodec_GainT"
    char reserved0[32];
    char reserved1[32];
    char modemName[64];  // "VelkoraModem_0002"
    char reserved2[32];
    char version[32];  // "Version 2.0"
};
static_assert(sizeof(AudioGainFileHeader) == kGainHeaderSize);
static_assert(offsetof(AudioGainFileHeader, typeName) == 8);
static_assert(offsetof(AudioGainFileHeader, modemName) == 136);
static_assert(offsetof(AudioGainFileHeader, version) == 232);

/* The codec built in (0 none, 1 "AC805", 2 "AC812", 3 "NAU8810",
 * 4 "ALC5616"). */
int ACMBuiltCodec(void);
void ACMReportCodec(int codec);
/* Writes the file from the built-in default table (one zero entry). */
void ACMCreateAudioGainNvm(void);
/* Loads the file into memory. */
void ACMReadGainNvm(void);
/* -1 without a codec, 0 when the file was loaded, 1 when it was created
 * and the default table loaded. */
int ACMReloadFDI(void);
void ACMGetSize(void);

/* The entry of a profile as the server answers it: the last entry whose
 * profile id matches, or 420 zero bytes; false when no table is loaded. */
bool ACMGainEntryFor(uint32_t profileId, std::vector<uint8_t>& entry);
/* The number of entries in memory. */
uint32_t ACMGainCount(void);
