#pragma once
/* The bus object "statistics" and its 25 methods. */

struct ubus_object;

namespace tally {
ubus_object* statisticsObject();
// Frees the shared configuration context (tests).
void statObjectReset();
}  // namespace tally
