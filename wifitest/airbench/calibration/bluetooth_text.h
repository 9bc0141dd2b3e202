// What the Bluetooth test page makes of the test server's texts and sends
// it, without a socket: the command lines and their length limit, the
// fields of its comma-separated replies, the choice lists of the
// calibration.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace bt {

inline constexpr unsigned short kServerPort = 6666;
// A reply is what one receive returns, at most this many bytes.
inline constexpr size_t kReplyMax = 1023;

// The longest command line the server takes: 199 characters for
// "bt_mp_SetParam" commands, 99 for every other.
size_t CommandLimit(const std::string& command);

// The text between the `n`-th and the next comma (n counted from 1);
// nothing when the reply has fewer commas.
std::optional<std::string> Field(const std::string& reply, size_t n);

// The controller generation of a "bt_mp_Report 9" reply: the character just
// before its fourth comma, '8' or '3'; nothing for any other reply.
std::optional<int> Generation(const std::string& reply);

// A free command: the button's word, then a blank and the edit's text; the
// words that may stand alone do so when the edit is empty.
std::string FreeCommand(const std::string& word, const std::string& text, bool aloneWhenEmpty);

// The analyzer's set-up line at a transmit power index.
std::string AnalyzerSetup(const std::string& powerIndex);

// The power indexes "Start" offers: 6 up to the maximum the server reports
// (a maximum it cannot report as a number offers none; one byte at most).
std::vector<std::string> PowerIndexChoices(const std::string& maximum);
// "0x0" .. "0x3F": the crystal capacitor values.
std::vector<std::string> CrystalChoices();
// "0x0B" .. "0x0F": the transmit DAC values.
std::vector<std::string> TxDacChoices();

// The generation-8 save: the maximum and four times the selected index as
// two lower-case hexadecimal digits each, then "01"; nothing when either is
// not a power index (a number 0..255), so no made-up index is ever stored.
std::optional<std::string> SaveTxPowerIndex(const std::string& maximum, const std::string& selected);

}  // namespace bt
