#pragma once

// The sample key words the key and signature dialogs fill in on request,
// read from a data file that ships beside the program
// ("SampleKeyWords.txt", burnhold/editors/data). They serve for trying the
// dialogs; no key lives in the code.

#include <optional>
#include <string>
#include <vector>

struct SampleKeyWords {
    static constexpr const char* kFileName = "SampleKeyWords.txt";

    struct Rsa {
        std::vector<std::string> exponent;    // 1 word
        std::vector<std::string> modulus;     // 32 words
        std::vector<std::string> privateKey;  // 32 words
    };
    struct Ecdsa {
        std::vector<std::string> x;
        std::vector<std::string> y;
        std::vector<std::string> privateKey;
    };
    Rsa rsa1024;
    Ecdsa ecdsa256;  // 8, 8 and 8 words
    Ecdsa ecdsa521;  // 16, 17 and 16 words
};

// Reads the file; nothing, with one line naming the file and what is wrong
// in `error`, when it cannot be read or lacks a word of the lengths above.
std::optional<SampleKeyWords> LoadSampleKeyWords(const std::string& path, std::string& error);

// The message the sample buttons show when the file could not be read.
inline constexpr const char* kNoSampleKeyWords = "Sample key words are not available: ";
