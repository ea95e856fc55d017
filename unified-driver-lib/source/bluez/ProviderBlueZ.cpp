// SPDX-License-Identifier: Apache-2.0
#include "trevalon/bluez/ProviderBlueZ.h"

#include "BlueZCaller.h"
#include "BlueZDeviceProperties.h"
#include "BlueZNames.h"
#include "trevalon/common/Log.h"
#include "trevalon/common/ScopeTrace.h"

namespace trevalon::bluez {

ProviderBlueZ::ProviderBlueZ(ble::Uuid interfaceClass) : interfaceClass(interfaceClass) {}

// The poller ends before the caller it uses goes.
ProviderBlueZ::~ProviderBlueZ() { stop(); }

std::shared_ptr<BlueZCaller> ProviderBlueZ::reachBus() {
  // The bus may not have been there before; each poll tries to reach it again.
  std::lock_guard<std::mutex> guard(callerLock);
  if (!caller) caller = BlueZCaller::connectSystemBus();
  return caller;
}

void ProviderBlueZ::update() {
  TREVALON_TRACE();
  std::shared_ptr<BlueZCaller> bus = reachBus();
  std::optional<BlueZCaller::ManagedObjects> objects = bus ? bus->managedObjects() : std::nullopt;
  if (!objects) {
    markPollFailed();
    return;
  }
  for (const auto& [path, interfaces] : *objects) {
    auto device = interfaces.find(BlueZNames::kDevice);
    if (device == interfaces.end()) continue;
    const BlueZDeviceProperties properties(device->second);
    if (!properties.offers(interfaceClass)) continue;
    if (!properties.address()) {
      TREVALON_LOG(warning, "device %s has no usable address", path.c_str());
      continue;
    }
    onFound(ble::ProvidedDevice{path, *properties.address(), properties.name()});
  }
}

}  // namespace trevalon::bluez
