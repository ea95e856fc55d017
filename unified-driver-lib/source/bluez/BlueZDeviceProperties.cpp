// SPDX-License-Identifier: Apache-2.0
#include "BlueZDeviceProperties.h"

#include <algorithm>
#include <cctype>

#include "BlueZNames.h"

namespace trevalon::bluez {
namespace {

template <typename T>
std::optional<T> valueOf(const BlueZCaller::Properties& properties, const std::string& name) {
  const auto found = properties.find(name);
  if (found == properties.end() || !found->second.containsValueOfType<T>()) return std::nullopt;
  return found->second.get<T>();
}

}  // namespace

BlueZDeviceProperties::BlueZDeviceProperties(const BlueZCaller::Properties& properties)
    : link(valueOf<bool>(properties, "Connected")),
      shownName(valueOf<std::string>(properties, "Name").value_or(std::string())),
      uuids(valueOf<std::vector<std::string>>(properties, "UUIDs").value_or(std::vector<std::string>())) {
  if (std::optional<std::string> text = valueOf<std::string>(properties, "Address")) {
    libraryAddress = BlueZNames::libraryAddress(*text);
  }
}

bool BlueZDeviceProperties::offers(const ble::Uuid& service) const {
  const std::string wanted = service.toString();
  return std::any_of(uuids.begin(), uuids.end(), [&wanted](std::string uuid) {
    std::transform(uuid.begin(), uuid.end(), uuid.begin(), [](unsigned char c) { return std::tolower(c); });
    return uuid == wanted;
  });
}

bool BlueZDeviceProperties::changesListing(const BlueZCaller::Properties& changed) {
  return changed.count("UUIDs") != 0 || changed.count("Name") != 0 || changed.count("Connected") != 0;
}

}  // namespace trevalon::bluez
