// The address the pages offer for the device under test before the user
// types one: a private address of the device, for its command service and
// its Bluetooth test server alike.
#pragma once

inline constexpr char kDefaultDeviceAddress[] = "192.168.1.254";
