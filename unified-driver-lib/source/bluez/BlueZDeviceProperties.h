// SPDX-License-Identifier: Apache-2.0
#pragma once
// What the library reads of a BlueZ device's properties (org.bluez.Device1), from GetManagedObjects, InterfacesAdded
// or PropertiesChanged. BlueZ's values are trusted for nothing: a property that is missing or of another type than
// BlueZ documents reads as absent, never as an error.

#include <optional>
#include <string>

#include "BlueZCaller.h"
#include "trevalon/ble/Uuid.h"

namespace trevalon::bluez {

class BlueZDeviceProperties {
 public:
  explicit BlueZDeviceProperties(const BlueZCaller::Properties& properties);

  // The address in the library's form; nothing when "Address" is missing or not six colon-separated bytes.
  const std::optional<std::string>& address() const { return libraryAddress; }
  // "Connected", when present as a boolean.
  const std::optional<bool>& connected() const { return link; }
  // "Name"; empty when missing.
  const std::string& name() const { return shownName; }
  // Whether "UUIDs" lists the service, in any letter case.
  bool offers(const ble::Uuid& service) const;
  // Whether any property the device list shows changed: its services, its name or its link.
  static bool changesListing(const BlueZCaller::Properties& changed);

 private:
  std::optional<std::string> libraryAddress;
  std::optional<bool> link;
  std::string shownName;
  std::vector<std::string> uuids;
};

}  // namespace trevalon::bluez
