// SPDX-License-Identifier: Apache-2.0
#pragma once
// How a device of a scenario shows itself to an adapter, apart from its GATT profile: what its advertisements
// carry and how strong they arrive, and whether the adapter was bonded with it before the emulation started.
// Only kelvo-sim's emulated BlueZ uses it; the simulated radio has no advertisements.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::simulator {

struct AirPresence {
  int16_t rssi = -60;              // dBm as the adapter hears the advertisements, -127 to 20
  std::optional<int16_t> txPower;  // dBm the device says it sends with, when its advertisements say so
  std::map<uint16_t, std::vector<uint8_t>> manufacturerData;  // by company identifier
  std::map<std::string, std::vector<uint8_t>> serviceData;    // by service UUID in its 128-bit text form
  // A paired device is known to the adapter from the start; another one appears only once discovery hears it.
  bool paired = true;
};

}  // namespace kelvo::simulator
