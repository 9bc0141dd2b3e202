// fuzz-lib: download_burnhold
// The JTAG key file reader over an arbitrary file: a parse either fails or
// leaves a key length the word arrays and a password fit, and signing with
// whatever was read never reads or writes past its arrays.
#include "download/burnhold/jtag_key_file.h"

#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_scratch.h"
#include "imagetools/base/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FuzzMemoryFile file("jtag_key_file");
    SetLibraryLogSink([](const char*) {});
    file.Fill(data, size);
    CJtagKeyFile key(file.path);
    if (!key.Parse())
        return 0;
    const uint32_t length = key.keyLength();
    Check(length % 4 == 0 && length <= 256);
    Check(length == 0 || length >= CJtagKeyFile::kMaxPasswordBytes);
    if (length == 0)
        return 0;
    const uint8_t password[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x08};
    uint32_t signature[257];
    signature[256] = 0xA5A5A5A5u;
    SignDataWithKeyFile(password, sizeof password, signature, key.privateKey().data(), key.modulus().data(), length);
    Check(signature[256] == 0xA5A5A5A5u);
    key.Cleanse();
    return 0;
}
