// The pure parts of the reply conventions: comparisons, the test log's
// acknowledgement check and the composed register value. No socket here, so
// the fuzz target and the tests can feed them any reply.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "wifitest/airbenchapi/scan.h"

namespace airbench {

bool EqualsIgnoreCase(std::string_view a, std::string_view b);
// The one reply that ends an ok-stop sequence early: exactly "ok", any case.
bool IsBareOk(std::string_view reply);
// The device's acknowledgement of a line: the line followed by " ok".
bool IsAcknowledgement(std::string_view line, std::string_view reply);

// What the test log receives when the reply to `command` is not the one the
// command expects; empty when the reply is accepted.
std::string AckFailureEntry(std::string_view command, std::string_view reply);

// The receive-failure block of the test log.
extern const char kReceiveFailedBlock[];

// Four fields of a data reply, each read like atoi, composed as
// first * 2^24 + second * 2^16 + third * 2^8 + fourth in 32-bit arithmetic.
// Missing fields count 0.
uint32_t FourFieldValue(const ScanResult& scan);

// Counter rule of the mp_query readers: 0 when the core returned 1 and
// exactly one field converted, otherwise 1.
int32_t CounterRule(int32_t core, const ScanResult& scan);

// Power-tracking rule: 1 only for the fixed reply "iwpriv wlanx mp_pwrtrk ok".
int32_t PowerTrackRule(int32_t core, std::string_view reply);

}  // namespace airbench
