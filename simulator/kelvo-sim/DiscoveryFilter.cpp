// SPDX-License-Identifier: Apache-2.0
#include "DiscoveryFilter.h"

#include <algorithm>
#include <cctype>

#include "trevalon/ble/Uuid.h"

namespace kelvo::kelvo_sim {
namespace {

const char* const kInvalidArguments = "org.bluez.Error.InvalidArguments";

[[noreturn]] void refuse() { throw sdbus::Error(kInvalidArguments, "Invalid arguments in method call"); }

template <typename T>
T valueOf(const sdbus::Variant& variant) {
  if (!variant.containsValueOfType<T>()) refuse();
  return variant.get<T>();
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// BlueZ takes a UUID as 16, 32 or 128 bits; the short forms stand for UUIDs of the Bluetooth base.
std::string fullUuid(const std::string& text) {
  const bool hex =
      !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
  if (hex && text.size() == 4) return "0000" + lower(text) + "-0000-1000-8000-00805f9b34fb";
  if (hex && text.size() == 8) return lower(text) + "-0000-1000-8000-00805f9b34fb";
  std::optional<trevalon::ble::Uuid> uuid = trevalon::ble::Uuid::parse(text);
  if (!uuid) refuse();
  return uuid->toString();
}

bool startsWith(const std::string& text, const std::string& start) {
  return text.size() >= start.size() && text.compare(0, start.size(), start) == 0;
}

}  // namespace

std::vector<std::string> DiscoveryFilter::keys() {
  return {"UUIDs", "RSSI", "Pathloss", "Transport", "DuplicateData", "Discoverable", "Pattern"};
}

DiscoveryFilter DiscoveryFilter::fromArguments(const std::map<std::string, sdbus::Variant>& arguments) {
  DiscoveryFilter filter;
  for (const auto& [key, value] : arguments) {
    if (key == "UUIDs") {
      for (const std::string& uuid : valueOf<std::vector<std::string>>(value)) filter.uuids.push_back(fullUuid(uuid));
    } else if (key == "RSSI") {
      filter.rssi = valueOf<int16_t>(value);
    } else if (key == "Pathloss") {
      filter.pathloss = valueOf<uint16_t>(value);
    } else if (key == "Transport") {
      filter.transport = valueOf<std::string>(value);
      if (filter.transport != "auto" && filter.transport != "bredr" && filter.transport != "le") refuse();
    } else if (key == "DuplicateData") {
      filter.duplicateData = valueOf<bool>(value);
    } else if (key == "Discoverable") {
      // Every emulated device advertises as generally discoverable, so the flag passes them all.
      valueOf<bool>(value);
    } else if (key == "Pattern") {
      filter.pattern = valueOf<std::string>(value);
    } else {
      refuse();
    }
  }
  // A threshold is either a received strength or a path loss, never both.
  if (filter.rssi && filter.pathloss) refuse();
  return filter;
}

bool DiscoveryFilter::passes(const Sighting& sighting) const {
  // Every emulated device is a Bluetooth LE one, which a BR/EDR-only discovery never hears.
  if (transport == "bredr") return false;
  if (rssi && sighting.rssi < *rssi) return false;
  if (pathloss) {
    // A path loss needs the sender's power; an advertisement that does not carry it cannot pass.
    if (!sighting.txPower || *sighting.txPower - sighting.rssi > *pathloss) return false;
  }
  if (!uuids.empty()) {
    const bool named = std::any_of(uuids.begin(), uuids.end(), [&sighting](const std::string& wanted) {
      return std::find(sighting.uuids.begin(), sighting.uuids.end(), wanted) != sighting.uuids.end();
    });
    if (!named) return false;
  }
  if (!pattern.empty() && !startsWith(sighting.address, pattern) && !startsWith(sighting.name, pattern)) return false;
  return true;
}

}  // namespace kelvo::kelvo_sim
