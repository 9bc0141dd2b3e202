/*
 * Reads the sample key file, a text of [sections] with "key = words" lines, into the word vectors
 * of SampleKeyWords. The file is first parsed into a map of section, key and words; only then are
 * the nine expected lists taken out and their lengths checked. A failure returns nothing and
 * leaves one line in error, so a caller gets no partly filled result.
 */
#include "burnhold/editors/core/sample_key_words.h"

#include "burnhold/controls/core/hex_edit_rules.h"
#include "imagetools/base/tim_lib.h"

#include <fmt/format.h>

#include <fstream>
#include <map>
#include <sstream>

namespace {

// Ten characters are "0x" and eight digits, so 0xABCD, with six, is refused.
bool IsWord(const std::string& text)
{
    return text.size() == 10 && bhctl::hexedit::IsWellFormed(text, bhctl::hexedit::kDigitLimit);
}

}  // namespace

std::optional<SampleKeyWords> LoadSampleKeyWords(const std::string& path, std::string& error)
{
    std::ifstream in(path);
    if (!in) {
        error = fmt::format("{} cannot be read", path);
        return std::nullopt;
    }
    // section -> key -> words
    std::map<std::string, std::map<std::string, std::vector<std::string>>> values;
    std::string section;
    std::string line;
    // The count goes up in the loop header, so skipped blank and ';' lines count too and messages
    // give the file's own line number.
    for (int number = 1; std::getline(in, line); ++number) {
        line = CTimLib::TrimWSCopy(line);
        if (line.empty() || line[0] == ';')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            continue;
        }
        const size_t equals = line.find('=');
        if (equals == std::string::npos || section.empty()) {
            error = fmt::format("{} line {}: not a key of a section", path, number);
            return std::nullopt;
        }
        // A key met again adds to its words: four lines of 8 words make a modulus of 32.
        std::vector<std::string>& words = values[section][CTimLib::TrimWSCopy(line.substr(0, equals))];
        std::istringstream list(line.substr(equals + 1));
        for (std::string word; list >> word;) {
            if (!IsWord(word)) {
                error = fmt::format("{} line {}: \"{}\" is not a word like 0x0000ABCD", path, number, word);
                return std::nullopt;
            }
            words.push_back(word);
        }
    }
    const auto take = [&](const char* sectionName, const char* key, size_t count,
                          std::vector<std::string>& out) {
        // A missing section or key yields an empty list here and is reported as holding 0 words.
        out = values[sectionName][key];
        if (out.size() == count)
            return true;
        error = fmt::format("{}: [{}] {} holds {} words, not {}", path, sectionName, key, out.size(), count);
        return false;
    };
    SampleKeyWords samples;
    // The chain stops at the first wrong list, so error names that one.
    if (!take("RSA_1024", "Exponent", 1, samples.rsa1024.exponent) ||
        !take("RSA_1024", "Modulus", 32, samples.rsa1024.modulus) ||
        !take("RSA_1024", "Private_Key", 32, samples.rsa1024.privateKey) ||
        !take("ECDSA_256", "X", 8, samples.ecdsa256.x) || !take("ECDSA_256", "Y", 8, samples.ecdsa256.y) ||
        !take("ECDSA_256", "Private_Key", 8, samples.ecdsa256.privateKey) ||
        !take("ECDSA_521", "X", 16, samples.ecdsa521.x) || !take("ECDSA_521", "Y", 17, samples.ecdsa521.y) ||
        !take("ECDSA_521", "Private_Key", 16, samples.ecdsa521.privateKey))
        return std::nullopt;
    return samples;
}
