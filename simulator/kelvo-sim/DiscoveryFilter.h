// SPDX-License-Identifier: Apache-2.0
#pragma once
// One client's discovery filter, as org.bluez.Adapter1.SetDiscoveryFilter takes it: which advertisements the
// client is told of while it discovers. The keys and their D-Bus types are BlueZ's, and so are the refusals
// (org.bluez.Error.InvalidArguments for an unknown key, a value of another type, an unknown transport, or RSSI
// and Pathloss together).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sdbus-c++/sdbus-c++.h>

namespace kelvo::kelvo_sim {

// One advertisement as the adapter hears it.
struct Sighting {
  std::string address;             // "00:1A:7D:DA:71:13"
  std::string name;                // empty when the device gives none
  std::vector<std::string> uuids;  // lower-case 128-bit texts of the services it names
  int16_t rssi = 0;
  std::optional<int16_t> txPower;
};

class DiscoveryFilter {
 public:
  // The empty filter, which passes every advertisement.
  DiscoveryFilter() = default;
  static DiscoveryFilter fromArguments(const std::map<std::string, sdbus::Variant>& arguments);
  // What GetDiscoveryFilters answers.
  static std::vector<std::string> keys();

  bool passes(const Sighting& sighting) const;
  // Whether every advertisement is reported, not only those whose data changed.
  bool reportsDuplicates() const { return duplicateData; }

 private:
  std::vector<std::string> uuids;  // lower-case 128-bit texts
  std::optional<int16_t> rssi;
  std::optional<uint16_t> pathloss;
  std::string transport = "auto";
  bool duplicateData = true;
  std::string pattern;
};

}  // namespace kelvo::kelvo_sim
