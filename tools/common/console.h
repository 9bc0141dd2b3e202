#pragma once

#include <functional>
#include <string_view>

// What every console program shares: the two-line banner and the option
// scan ("-x value", one letter after a minus sign, the value in the next
// argument).
namespace console {

// Prints the banner: the "%s" of each line replaced by its value.
void PrintBanner(const char* firstFormat, const char* firstValue, const char* secondFormat, const char* secondValue);

// "\n  Error: Command line option -%c is invalid!\n"
void PrintInvalidOption(char letter);

// Called for each option found, with its letter and its value (null for a
// flag). Returns false to fail the scan; it prints its own line then.
using OptionHandler = std::function<bool(char letter, const char* value)>;

// Scans the arguments after the program name from the first on. An argument
// that begins with "-" names an option by its next character; a letter in
// `valueLetters` takes the argument that follows as its value, one in
// `flagLetters` takes none. Other arguments are passed over, which is how
// values are consumed. An unknown letter, and a value letter with no
// argument after it, print the invalid-option line and fail the scan.
bool ScanOptions(int argc, const char* const* argv, std::string_view valueLetters, std::string_view flagLetters,
                 const OptionHandler& handler);

// The letters of a scan: those that take one value, those that take none,
// and those that take two (the reliable-data builders' "-c id file").
struct OptionLetters {
    std::string_view Values;
    std::string_view Flags;
    std::string_view Pairs;
};

// As OptionHandler; `second` is the second value of a pair letter, null for
// every other letter.
using PairOptionHandler = std::function<bool(char letter, const char* value, const char* second)>;

// As above, with pair letters: a pair letter with fewer than two arguments
// after it prints the invalid-option line and fails the scan.
bool ScanOptions(int argc, const char* const* argv, const OptionLetters& letters, const PairOptionHandler& handler);

}  // namespace console
