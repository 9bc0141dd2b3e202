// Reading the numbers and tokens of the power table files and of the device's
// table texts: every conversion checked, none reads past its text.
#pragma once

#include <optional>
#include <string>

namespace general {

// A whole text of 1 to 16 hexadecimal digits; nothing for any other text.
std::optional<unsigned long long> HexNumber(const std::string& text);

// The decimal number at the start of a text, as a "%f" conversion reads it
// (sign, digits, fraction, exponent); nothing when no digit starts it or the
// number is not finite.
std::optional<double> DecimalPrefix(const std::string& text);

// value * scale truncated toward zero; nothing when it lies beyond the
// range any power table holds (|result| above 1,000,000).
std::optional<int> ScaledPower(double value, int scale);

// A "%f" value of a power-by-rate file in its table unit: the text read as a
// single-precision number, times scale, truncated.
std::optional<int> ScaledDecimal(const std::string& text, int scale);

// A table file's token reader: a token is the text up to the next blank or
// tab (blanks and tabs before it skipped); text that no blank or tab ends is
// no token and reads as "", so the last value of a line needs its blank.
class Tokens {
public:
    explicit Tokens(const std::string& line) : m_line(line) {}
    std::string Next();

private:
    std::string m_line;
    size_t m_pos = 0;
};

}  // namespace general
