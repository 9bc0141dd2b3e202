/*
 * Builds the file names of FBF image sets and takes them apart again, so that writer and loader
 * agree on one form. The functions keep no state. Parse reverses NtimFileName and FbfFileName when
 * the key is empty or ends in "_", so a change to the name parts or the numbering must be made in
 * both directions.
 */
#include "imagetools/imgprep/fbf_set_names.h"

#include "imagetools/base/zmrbhd_exception.h"

namespace fbfnames {

namespace {

constexpr const char* kTrustedNtim = "FBF_timheader.bin";
constexpr const char* kNtim = "FBF_Ntimheader.bin";
constexpr const char* kFbf = "FBF";
constexpr const char* kFbfEnd = "_h.bin";

// The size test comes first because the subtraction is unsigned and would wrap for a text shorter
// than the ending.
bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool IsKey(const std::string& key)
{
    return key.empty() || key.back() == '_';
}

}  // namespace

std::string NtimFileName(bool trusted)
{
    return trusted ? kTrustedNtim : kNtim;
}

// One character per file: 9 gives "9", 10 gives "a" and 35 gives "z". A negative number or 36 and
// above throws.
std::string NumberText(int32_t number)
{
    if (number < 0 || number >= kMaxFilesPerSet)
        ThrowZmrbhd("Too many FBF files in one image set (%d); at most %d are allowed", number + 1,
                    kMaxFilesPerSet);
    if (number > 9)
        return std::string(1, static_cast<char>('a' + number - 10));
    return std::to_string(number);
}

std::string FbfFileName(const std::string& key, int32_t number)
{
    return key + kFbf + (number < 0 ? std::string() : NumberText(number)) + kFbfEnd;
}

// Gives back role Other, an empty key and -1 when no form fits. For "A_FBFb_h.bin" the stem is
// "A_FBFb"; the try without a number fails on "BFb", the next finds "FBF", key "A_" and number 11.
SetFileName Parse(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    SetFileName parsed;
    for (const std::string ntim : {kTrustedNtim, kNtim}) {
        if (EndsWith(name, ntim) && IsKey(name.substr(0, name.size() - ntim.size()))) {
            parsed.role = Role::Ntim;
            parsed.key = name.substr(0, name.size() - ntim.size());
            return parsed;
        }
    }
    if (!EndsWith(name, kFbfEnd))
        return parsed;
    const std::string stem = name.substr(0, name.size() - std::string(kFbfEnd).size());
    // "<key>FBF" or "<key>FBF<c>" with one number character.
    for (const size_t digits : {size_t{0}, size_t{1}}) {
        if (stem.size() < 3 + digits || stem.compare(stem.size() - 3 - digits, 3, kFbf) != 0)
            continue;
        const std::string key = stem.substr(0, stem.size() - 3 - digits);
        // Without this test "XFBF_h.bin" would pass with key "X", which lacks the closing "_".
        if (!IsKey(key))
            continue;
        int32_t number = -1;
        if (digits == 1) {
            const char c = stem.back();
            if (c >= '0' && c <= '9')
                number = c - '0';
            else if (c >= 'a' && c <= 'z')
                number = c - 'a' + 10;
            else
                continue;
        }
        parsed.role = Role::Fbf;
        parsed.key = key;
        parsed.number = number;
        return parsed;
    }
    return parsed;
}

}  // namespace fbfnames
