// fuzz-lib: imagetools_base
// CTimLib's number, tag and line readers over arbitrary text. Besides not
// crashing they must agree with themselves: trimming never changes a
// number, a tag of four non-zero characters survives the round trip, and
// the line reader never returns more than a line holds.
#include "imagetools/base/tim_lib.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>

#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    std::string trimmed = text;
    const uint32_t value = CTimLib::ParseNumber(trimmed);
    Check(trimmed == CTimLib::TrimWSCopy(text));
    Check(CTimLib::ParseNumber(trimmed) == value);
    CTimLib::ParseNumberCStr(text.c_str());
    if (CTimLib::IsNumberString(text))
        Check(text.find_first_of(" \t\r\n") == std::string::npos);
    CTimLib::IsAlphaString(text);

    const std::string hex = CTimLib::TagToHex(text);
    Check(hex.size() == 10);
    const std::string tag = CTimLib::HexToTag(hex);
    if (text.size() >= 4 && text.substr(0, 4).find('\0') == std::string::npos)
        Check(tag == text.substr(0, 4));
    CTimLib::HexToTag(text);
    Check(CTimLib::GroupHex32Text(text).size() <= 11);
    CTimLib::GroupHex40Text(text);

    std::string key, val, line = text, comment;
    CTimLib::SplitKeyValue(text, key, val);
    CTimLib::SplitOffComment(line, comment);
    Check(line.size() + comment.size() <= text.size());
    uint32_t number = 0;
    CTimLib::GetTextAfterKey(text, "Key", val);
    CTimLib::GetNumberAfterKey(text, "=", number);
    std::string brackets = text;
    try {
        CTimLib::StripAngleBrackets(brackets);
        Check(brackets.size() + 2 == text.size());
    } catch (const std::out_of_range&) {
    }

    std::istringstream in(text);
    int lines = 0;
    CTimLib::LineStatus status;
    while (CTimLib::GetNextLine(in, line, status) && status == CTimLib::LineStatus::Ok) {
        Check(!line.empty() && line.size() <= CTimLib::kMaxLineLength);
        Check(++lines <= static_cast<int>(size));
    }

    CTimLib::CalcCrc32(data, static_cast<uint32_t>(size));
    return 0;
}
