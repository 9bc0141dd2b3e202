#include "tools/common/console.h"

#include <cstdio>

namespace console {

namespace {

// The banner's one "%s" replaced by the value.
void PrintWithValue(std::string_view format, const char* value)
{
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
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg == nullptr || arg[0] != '-')
            continue;
        const char letter = arg[1];
        const bool takesValue = letter != '\0' && valueLetters.find(letter) != std::string_view::npos;
        const bool isFlag = letter != '\0' && flagLetters.find(letter) != std::string_view::npos;
        // A value letter in the last place has nothing to read.
        if ((!takesValue && !isFlag) || (takesValue && i + 1 >= argc)) {
            PrintInvalidOption(letter);
            return false;
        }
        if (!handler(letter, takesValue ? argv[i + 1] : nullptr))
            return false;
    }
    return true;
}

}  // namespace console
