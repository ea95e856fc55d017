// SPDX-License-Identifier: Apache-2.0
#include "EmulatedAdapter.h"

#include <algorithm>

namespace kelvo::kelvo_sim {
namespace {

const std::string kInterface = "org.bluez.Adapter1";
const std::string kName = "kelvo-sim";

}  // namespace

const std::string EmulatedAdapter::kPath = "/org/bluez/hci0";
const std::string EmulatedAdapter::kAddress = "00:1A:7D:00:00:01";

EmulatedAdapter::EmulatedAdapter(sdbus::IConnection& bus, Owner owner)
    : object(sdbus::createObject(bus, kPath)), owner(std::move(owner)) {
  registerMethods();
  registerProperties();
  object->finishRegistration();
}

void EmulatedAdapter::registerMethods() {
  object->registerMethod("RemoveDevice").onInterface(kInterface).implementedAs([this](const sdbus::ObjectPath& path) {
    this->owner.removeDevice(path);
  });
  object->registerMethod("StartDiscovery").onInterface(kInterface).implementedAs([this] { startDiscovery(); });
  object->registerMethod("StopDiscovery").onInterface(kInterface).implementedAs([this] { stopDiscovery(); });
  object->registerMethod("SetDiscoveryFilter")
      .onInterface(kInterface)
      .withInputParamNames("properties")
      .implementedAs([this](const std::map<std::string, sdbus::Variant>& arguments) { setDiscoveryFilter(arguments); });
  object->registerMethod("GetDiscoveryFilters")
      .onInterface(kInterface)
      .withOutputParamNames("filters")
      .implementedAs([] { return DiscoveryFilter::keys(); });
}

void EmulatedAdapter::registerProperties() {
  object->registerProperty("Address").onInterface(kInterface).withGetter([] { return kAddress; });
  object->registerProperty("AddressType").onInterface(kInterface).withGetter([] { return std::string("public"); });
  object->registerProperty("Name").onInterface(kInterface).withGetter([] { return kName; });
  object->registerProperty("Alias")
      .onInterface(kInterface)
      .withGetter([this] { return alias.empty() ? kName : alias; })
      .withSetter([this](const std::string& value) { alias = value; });
  object->registerProperty("Class").onInterface(kInterface).withGetter([] { return uint32_t{0}; });
  object->registerProperty("Powered")
      .onInterface(kInterface)
      .withGetter([this] { return powered; })
      .withSetter([this](const bool& value) { setPowered(value); });
  object->registerProperty("Discoverable")
      .onInterface(kInterface)
      .withGetter([this] { return discoverable; })
      .withSetter([this](const bool& value) {
        requirePowered();
        discoverable = value;
      });
  object->registerProperty("DiscoverableTimeout")
      .onInterface(kInterface)
      .withGetter([this] { return discoverableTimeout; })
      .withSetter([this](const uint32_t& value) { discoverableTimeout = value; });
  object->registerProperty("Pairable")
      .onInterface(kInterface)
      .withGetter([this] { return pairable; })
      .withSetter([this](const bool& value) { pairable = value; });
  object->registerProperty("PairableTimeout")
      .onInterface(kInterface)
      .withGetter([this] { return pairableTimeout; })
      .withSetter([this](const uint32_t& value) { pairableTimeout = value; });
  object->registerProperty("Discovering").onInterface(kInterface).withGetter([this] { return isDiscovering(); });
  object->registerProperty("UUIDs").onInterface(kInterface).withGetter([] { return std::vector<std::string>(); });
  object->registerProperty("Modalias").onInterface(kInterface).withGetter([] {
    return std::string("usb:v1D6Bp0246d0542");
  });
  object->registerProperty("Roles").onInterface(kInterface).withGetter([] {
    return std::vector<std::string>{"central", "peripheral"};
  });
}

std::string EmulatedAdapter::caller() const {
  const sdbus::Message* message = object->getCurrentlyProcessedMessage();
  return message ? message->getSender() : std::string();
}

void EmulatedAdapter::requirePowered() const {
  if (!powered) throw sdbus::Error("org.bluez.Error.NotReady", "Resource Not Ready");
}

void EmulatedAdapter::startDiscovery() {
  requirePowered();
  if (!sessions.insert(caller()).second) {
    throw sdbus::Error("org.bluez.Error.InProgress", "Operation already in progress");
  }
  if (sessions.size() == 1) {
    announce("Discovering");
    owner.discoveringChanged(true);
  }
}

void EmulatedAdapter::stopDiscovery() {
  requirePowered();
  if (sessions.erase(caller()) == 0) throw sdbus::Error("org.bluez.Error.Failed", "No discovery started");
  if (sessions.empty()) {
    announce("Discovering");
    owner.discoveringChanged(false);
  }
}

void EmulatedAdapter::setDiscoveryFilter(const std::map<std::string, sdbus::Variant>& arguments) {
  requirePowered();
  DiscoveryFilter filter = DiscoveryFilter::fromArguments(arguments);
  // The empty filter is the one a client has without asking.
  if (arguments.empty()) {
    filters.erase(caller());
  } else {
    filters[caller()] = std::move(filter);
  }
}

void EmulatedAdapter::setPowered(bool on) {
  if (on == powered) return;
  powered = on;
  // Switched off, the adapter stops discovering for everyone; the sessions do not come back with the power.
  if (!on) endAllSessions();
  owner.poweredChanged(on);
}

void EmulatedAdapter::endAllSessions() {
  if (sessions.empty()) return;
  sessions.clear();
  announce("Discovering");
  owner.discoveringChanged(false);
}

void EmulatedAdapter::forgetClient(const std::string& client) {
  filters.erase(client);
  if (sessions.erase(client) == 0 || !sessions.empty()) return;
  announce("Discovering");
  owner.discoveringChanged(false);
}

const DiscoveryFilter& EmulatedAdapter::filterOf(const std::string& client) const {
  static const DiscoveryFilter kNone;
  auto found = filters.find(client);
  return found == filters.end() ? kNone : found->second;
}

bool EmulatedAdapter::wants(const Sighting& sighting) const {
  return std::any_of(sessions.begin(), sessions.end(),
                     [this, &sighting](const std::string& client) { return filterOf(client).passes(sighting); });
}

bool EmulatedAdapter::wantsDuplicates(const Sighting& sighting) const {
  return std::any_of(sessions.begin(), sessions.end(), [this, &sighting](const std::string& client) {
    const DiscoveryFilter& filter = filterOf(client);
    return filter.passes(sighting) && filter.reportsDuplicates();
  });
}

void EmulatedAdapter::announce(const std::string& property) {
  object->emitPropertiesChangedSignal(kInterface, {property});
}

}  // namespace kelvo::kelvo_sim
