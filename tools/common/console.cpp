/*
 * Prints the start-up banner and scans "-x value" command lines for the console programs. Both
 * ScanOptions forms end in one loop, which classifies each letter, checks that its values exist
 * and hands them to the caller's handler.
 */
#include "tools/common/console.h"

#include <cstdio>

namespace console {

namespace {

// The banner's one "%s" replaced by the value.
void PrintWithValue(std::string_view format, const char* value)
{
    // Only the first "%s" is replaced. The value is written as plain text, so percent signs in it
    // have no effect.
    const size_t at = format.find("%s");
    if (at == std::string_view::npos) {
        std::fwrite(format.data(), 1, format.size(), stdout);
        return;
    }
    std::fwrite(format.data(), 1, at, stdout);
    std::fputs(value, stdout);
    std::fwrite(format.data() + at + 2, 1, format.size() - at - 2, stdout);
}

}  // namespace

void PrintBanner(const char* firstFormat, const char* firstValue, const char* secondFormat, const char* secondValue)
{
    PrintWithValue(firstFormat, firstValue);
    PrintWithValue(secondFormat, secondValue);
    std::fflush(stdout);
}

void PrintInvalidOption(char letter)
{
    std::printf("\n  Error: Command line option -%c is invalid!\n", letter);
}

bool ScanOptions(int argc, const char* const* argv, std::string_view valueLetters, std::string_view flagLetters,
                 const OptionHandler& handler)
{
    // Wraps the handler to drop the second value, which is null here because the pair set is
    // empty.
    return ScanOptions(argc, argv, OptionLetters{valueLetters, flagLetters, {}},
                       [&handler](char letter, const char* value, const char*) { return handler(letter, value); });
}

bool ScanOptions(int argc, const char* const* argv, const OptionLetters& letters, const PairOptionHandler& handler)
{
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg == nullptr || arg[0] != '-')
            continue;
        // Later characters are ignored: "-Sx" reads as "-S".
        const char letter = arg[1];
        const auto among = [letter](std::string_view set) {
            return letter != '\0' && set.find(letter) != std::string_view::npos;
        };
        // Pairs win over values, and values over flags. With argc 2, a final "-D" at i = 1 gives 1
        // + 1 >= 2 and fails.
        const int values = among(letters.Pairs) ? 2 : among(letters.Values) ? 1 : 0;
        // A value letter too near the end has nothing to read.
        if ((values == 0 && !among(letters.Flags)) || i + values >= argc) {
            PrintInvalidOption(letter);
            return false;
        }
        // The index does not skip the values, so one beginning with "-" is scanned as an option
        // too.
        if (!handler(letter, values > 0 ? argv[i + 1] : nullptr, values > 1 ? argv[i + 2] : nullptr))
            return false;
    }
    return true;
}

}  // namespace console
