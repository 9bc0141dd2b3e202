#pragma once

// The round trip every package-text fuzz target runs: the input's first line
// picks the reader, what it read must pack as its reported size, and a
// package that was read and written must read its own text back to the same
// text and the same words.
//
// A target's Policy provides:
//   static std::unique_ptr<CErdBase> Make(const std::string& first);
//   static auto Packed(CErdBase& package);   the words, compared after the trip
//   static bool Returns(const CErdBase& package);  false: its text does not
//                                            read back by design, stop here
//   static bool ReadsBack(const std::string& text); the same, for the text
//   static constexpr int kWriteFlag;         WriteText's flag

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz/fuzz_check.h"
#include "imagetools/base/tim_lib.h"
#include "imagetools/erd/erd_base.h"

template <class Policy>
int ErdRoundTrip(const uint8_t* data, size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::string first;
    CTimLib::GetNextLine(in, first);
    auto package = Policy::Make(first);
    const bool read = package->ParseText(in, first);
    const auto words = Policy::Packed(*package);
    if (!read || !Policy::Returns(*package))
        return 0;

    std::ostringstream out;
    if (!package->WriteText(out, Policy::kWriteFlag))
        return 0;  // a line too long to read back is refused, not written
    const std::string text = out.str();
    if (!Policy::ReadsBack(text))
        return 0;

    std::istringstream again(text);
    std::string line;
    CTimLib::GetNextLine(again, line);
    auto copy = Policy::Make(line);
    Check(copy->GetErdType() == package->GetErdType());
    Check(copy->ParseText(again, line));
    Check(Policy::Packed(*copy) == words);
    std::ostringstream rewritten;
    Check(copy->WriteText(rewritten, Policy::kWriteFlag));
    Check(rewritten.str() == text);
    return 0;
}
