/*
 * Turns the text of power tables into checked numbers and splits their lines into tokens. A
 * refused conversion gives an empty optional, so a caller can tell it from a real zero.
 * ScaledDecimal passes its text through DecimalPrefix and its product through ScaledPower, whose
 * bound keeps the cast to int defined. Tokens remembers its position between calls.
 */
#include "wifitest/airbench/table_text.h"

#include <charconv>
#include <cmath>

namespace general {

namespace {

constexpr double kPowerBound = 1000000.0;

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

}  // namespace

std::optional<unsigned long long> HexNumber(const std::string& text)
{
    // Sixteen digits fill exactly 64 bits, so no accepted text can overflow.
    if (text.empty() || text.size() > 16)
        return std::nullopt;
    unsigned long long v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v, 16);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size())
        return std::nullopt;
    return v;
}

std::optional<double> DecimalPrefix(const std::string& text)
{
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    // from_chars would also take "inf", "nan" and a second sign.
    if (i >= text.size() || !(IsDigit(text[i]) || (text[i] == '.' && i + 1 < text.size() && IsDigit(text[i + 1]))))
        return std::nullopt;
    double v = 0;
    const auto r = std::from_chars(text.data() + i, text.data() + text.size(), v, std::chars_format::general);
    if (r.ec != std::errc() || !std::isfinite(v))
        return std::nullopt;
    return negative ? -v : v;
}

std::optional<int> ScaledPower(double value, int scale)
{
    const double scaled = value * scale;
    if (!std::isfinite(scaled) || std::fabs(scaled) > kPowerBound)
        return std::nullopt;
    return static_cast<int>(scaled);
}

std::optional<int> ScaledDecimal(const std::string& text, int scale)
{
    const auto v = DecimalPrefix(text);
    if (!v || std::fabs(*v) > kPowerBound)
        return std::nullopt;
    // The files' powers are single-precision values; the product is taken
    // in that precision too.
    const float scaled = static_cast<float>(*v) * static_cast<float>(scale);
    // Scale 1 leaves only the bound and the truncation. "0.29" at scale 100 gives 29 here, while a
    // double product, 28.999999999999996, would truncate to 28.
    return ScaledPower(static_cast<double>(scaled), 1);
}

std::string Tokens::Next()
{
    while (m_pos < m_line.size() && (m_line[m_pos] == ' ' || m_line[m_pos] == '\t'))
        ++m_pos;
    const size_t end = m_line.find_first_of(" \t", m_pos);
    // "12 34" yields "12", then "" from here on.
    if (end == std::string::npos) {
        m_pos = m_line.size();
        return {};
    }
    std::string token = m_line.substr(m_pos, end - m_pos);
    m_pos = end + 1;
    return token;
}

}  // namespace general
