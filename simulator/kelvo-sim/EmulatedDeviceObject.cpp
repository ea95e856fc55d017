// SPDX-License-Identifier: Apache-2.0
#include "EmulatedDeviceObject.h"

#include <cstdio>

#include "kelvo/simulator/kelvo/KelvoReaderEmulator.h"
#include "kelvo/simulator/pentaloq/PentaloqReaderEmulator.h"
#include "trevalon/common/Log.h"

namespace kelvo::kelvo_sim {
namespace {

const std::string kDevice = "org.bluez.Device1";
const std::string kService = "org.bluez.GattService1";
const std::string kCharacteristic = "org.bluez.GattCharacteristic1";
const std::string kFailed = "org.bluez.Error.Failed";
const std::string kNotPermitted = "org.bluez.Error.NotPermitted";
const std::string kNotSupported = "org.bluez.Error.NotSupported";
const std::string kInvalidArguments = "org.bluez.Error.InvalidArguments";
const std::string kNotReady = "org.bluez.Error.NotReady";
const std::string kAlreadyExists = "org.bluez.Error.AlreadyExists";
const std::string kInProgress = "org.bluez.Error.InProgress";
const std::string kDoesNotExist = "org.bluez.Error.DoesNotExist";
const std::string kConnectionAttemptFailed = "org.bluez.Error.ConnectionAttemptFailed";
const std::string kAuthenticationCanceled = "org.bluez.Error.AuthenticationCanceled";
// How long a Just Works pairing takes on the air: long enough for CancelPairing to reach it.
constexpr int kPairingMs = 150;

std::string handleName(const char* kind, size_t handle) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%04zx", kind, handle);
  return text;
}

}  // namespace

std::string EmulatedDeviceObject::bluezAddress(const std::string& address) {
  std::string text;
  for (size_t i = 0; i < address.size(); ++i) {
    if (i > 0 && i % 2 == 0) text.push_back(':');
    text.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(address[i]))));
  }
  return text;
}

EmulatedDeviceObject::EmulatedDeviceObject(const Surroundings& surroundings,
                                           std::shared_ptr<trevalon::sim::EmulatedPeripheral> peripheral,
                                           const kelvo::simulator::AirPresence& air, bool paired)
    : bus(surroundings.bus),
      surroundings(surroundings),
      adapterPath(surroundings.adapterPath),
      peripheral(std::move(peripheral)),
      air(air),
      devicePath(adapterPath + "/dev_" +
                 [this] {
                   std::string name = bluezAddress(this->peripheral->address());
                   for (char& c : name) c = c == ':' ? '_' : c;
                   return name;
                 }()),
      linked(this->peripheral->isLinkUp()),
      paired(paired),
      trusted(paired),
      rssi(air.rssi),
      self(std::make_shared<EmulatedDeviceObject*>(this)) {
  registerDevice();
  if (linked) exportGatt();
}

EmulatedDeviceObject::~EmulatedDeviceObject() {
  try {
    if (pairing) pairing->returnError(sdbus::Error(kAuthenticationCanceled, "Authentication Canceled"));
    withdrawGatt();
    device->emitInterfacesRemovedSignal();
  } catch (const sdbus::Error& error) {
    TREVALON_LOG(warning, "cannot announce %s as gone: %s", devicePath.c_str(), error.getMessage().c_str());
  }
}

void EmulatedDeviceObject::registerDevice() {
  device = sdbus::createObject(bus, devicePath);
  device->registerMethod("Connect").onInterface(kDevice).implementedAs([this] { connect(); });
  // BlueZ answers Disconnect before it reports the device disconnected, and clients such as bleak rely on that
  // order: they close their bus connection when Connected turns false.
  device->registerMethod("Disconnect").onInterface(kDevice).implementedAs([this] {
    std::weak_ptr<EmulatedDeviceObject*> alive = self;
    surroundings.later(0, [alive] {
      if (auto object = alive.lock()) (*object)->disconnect();
    });
  });
  device->registerMethod("Pair").onInterface(kDevice).implementedAs(
      [this](sdbus::Result<>&& result) { pair(std::move(result)); });
  device->registerMethod("CancelPairing").onInterface(kDevice).implementedAs([this] { cancelPairing(); });
  registerDeviceProperties();
  registerAdvertisedProperties();
  device->finishRegistration();
  device->emitInterfacesAddedSignal();
}

void EmulatedDeviceObject::registerDeviceProperties() {
  device->registerProperty("Address").onInterface(kDevice).withGetter(
      [this] { return bluezAddress(peripheral->address()); });
  device->registerProperty("AddressType").onInterface(kDevice).withGetter([] { return std::string("public"); });
  device->registerProperty("Name").onInterface(kDevice).withGetter([this] { return peripheral->name(); });
  device->registerProperty("Alias")
      .onInterface(kDevice)
      .withGetter([this] { return alias.empty() ? peripheral->name() : alias; })
      .withSetter([this](const std::string& value) { alias = value; });
  device->registerProperty("Adapter").onInterface(kDevice).withGetter(
      [this] { return sdbus::ObjectPath(adapterPath); });
  device->registerProperty("Paired").onInterface(kDevice).withGetter([this] { return paired; });
  device->registerProperty("Bonded").onInterface(kDevice).withGetter([this] { return paired; });
  device->registerProperty("Trusted")
      .onInterface(kDevice)
      .withGetter([this] { return trusted; })
      .withSetter([this](const bool& value) { trusted = value; });
  device->registerProperty("Blocked")
      .onInterface(kDevice)
      .withGetter([this] { return blocked; })
      .withSetter([this](const bool& value) { setBlocked(value); });
  device->registerProperty("LegacyPairing").onInterface(kDevice).withGetter([] { return false; });
  device->registerProperty("Connected").onInterface(kDevice).withGetter([this] { return linked; });
  device->registerProperty("ServicesResolved").onInterface(kDevice).withGetter([this] { return servicesResolved; });
  device->registerProperty("UUIDs").onInterface(kDevice).withGetter([this] {
    std::vector<std::string> uuids;
    for (const trevalon::sim::GattService& service : peripheral->services()) uuids.push_back(service.uuid.toString());
    return uuids;
  });
}

// What the device's advertisements carry; BlueZ shows each only for a device whose advertisements carry it.
void EmulatedDeviceObject::registerAdvertisedProperties() {
  device->registerProperty("RSSI").onInterface(kDevice).withGetter([this] { return rssi; });
  if (air.txPower) {
    device->registerProperty("TxPower").onInterface(kDevice).withGetter([this] { return *air.txPower; });
  }
  if (!air.manufacturerData.empty()) {
    device->registerProperty("ManufacturerData").onInterface(kDevice).withGetter([this] {
      std::map<uint16_t, sdbus::Variant> data;
      for (const auto& [company, bytes] : air.manufacturerData) data.emplace(company, sdbus::Variant(bytes));
      return data;
    });
  }
  if (!air.serviceData.empty()) {
    device->registerProperty("ServiceData").onInterface(kDevice).withGetter([this] {
      std::map<std::string, sdbus::Variant> data;
      for (const auto& [service, bytes] : air.serviceData) data.emplace(service, sdbus::Variant(bytes));
      return data;
    });
  }
}

void EmulatedDeviceObject::withdrawGatt() {
  for (auto& characteristic : characteristics) characteristic->object->emitInterfacesRemovedSignal();
  for (Service& service : services) service.object->emitInterfacesRemovedSignal();
  characteristics.clear();
  services.clear();
}

void EmulatedDeviceObject::exportGatt() {
  if (!linked || !services.empty()) return;
  size_t handle = 1;
  for (const trevalon::sim::GattService& gattService : peripheral->services()) {
    const std::string servicePath = devicePath + "/" + handleName("service", handle++);
    Service service{sdbus::createObject(bus, servicePath), gattService.uuid};
    const trevalon::ble::Uuid uuid = gattService.uuid;
    service.object->registerProperty("UUID").onInterface(kService).withGetter([uuid] { return uuid.toString(); });
    service.object->registerProperty("Primary").onInterface(kService).withGetter([] { return true; });
    service.object->registerProperty("Device").onInterface(kService).withGetter(
        [this] { return sdbus::ObjectPath(devicePath); });
    service.object->finishRegistration();
    service.object->emitInterfacesAddedSignal();
    for (const trevalon::sim::GattCharacteristic& gattCharacteristic : gattService.characteristics) {
      auto characteristic = std::make_unique<Characteristic>();
      characteristic->object = sdbus::createObject(bus, servicePath + "/" + handleName("char", handle++));
      characteristic->servicePath = servicePath;
      characteristic->service = gattService.uuid;
      characteristic->uuid = gattCharacteristic.uuid;
      if (gattCharacteristic.readable) characteristic->flags.push_back("read");
      if (gattCharacteristic.writable) characteristic->flags.push_back("write");
      if (gattCharacteristic.notifiable) characteristic->flags.push_back("notify");
      registerCharacteristic(*characteristic);
      characteristics.push_back(std::move(characteristic));
    }
    services.push_back(std::move(service));
  }
  reportServicesResolved();
}

void EmulatedDeviceObject::registerCharacteristic(Characteristic& characteristic) {
  sdbus::IObject& object = *characteristic.object;
  Characteristic* self = &characteristic;
  object.registerMethod("ReadValue")
      .onInterface(kCharacteristic)
      .implementedAs([this, self](const std::map<std::string, sdbus::Variant>&) { return readValue(*self); });
  object.registerMethod("WriteValue")
      .onInterface(kCharacteristic)
      .implementedAs(
          [this, self](const std::vector<uint8_t>& value, const std::map<std::string, sdbus::Variant>& options) {
            writeValue(*self, value, options);
          });
  object.registerMethod("StartNotify").onInterface(kCharacteristic).implementedAs([this, self] { startNotify(*self); });
  object.registerMethod("StopNotify").onInterface(kCharacteristic).implementedAs([this, self] { stopNotify(*self); });
  object.registerProperty("UUID").onInterface(kCharacteristic).withGetter([self] { return self->uuid.toString(); });
  object.registerProperty("Service").onInterface(kCharacteristic).withGetter([self] {
    return sdbus::ObjectPath(self->servicePath);
  });
  object.registerProperty("Flags").onInterface(kCharacteristic).withGetter([self] { return self->flags; });
  object.registerProperty("Notifying").onInterface(kCharacteristic).withGetter([self] { return self->notifying; });
  object.registerProperty("Value").onInterface(kCharacteristic).withGetter([self] { return self->value; });
  object.finishRegistration();
  object.emitInterfacesAddedSignal();
}

void EmulatedDeviceObject::connect() {
  if (!surroundings.adapterPowered()) throw sdbus::Error(kNotReady, "Resource Not Ready");
  if (linked) return;
  if (blocked || !bringLinkUp()) throw sdbus::Error(kFailed, "le-connection-abort-by-local");
}

// Readers bring their links up and down themselves and report it as a link event; another device has no link
// of its own to move.
bool EmulatedDeviceObject::moveReaderLink(bool up) {
  if (auto reader = std::dynamic_pointer_cast<kelvo::simulator::KelvoReaderEmulator>(peripheral)) {
    reader->setLinkUp(up);
    return true;
  }
  if (auto reader = std::dynamic_pointer_cast<kelvo::simulator::PentaloqReaderEmulator>(peripheral)) {
    reader->setLinkUp(up);
    return true;
  }
  return false;
}

// A reader in range takes the connection; its link event then tells everyone.
bool EmulatedDeviceObject::bringLinkUp() {
  const bool reader = moveReaderLink(true);
  if (!peripheral->isLinkUp()) return false;
  setLinked(true);
  // A reader's link event makes the owner export the GATT objects, after its delay; another device has no event.
  if (!reader) exportGatt();
  return true;
}

void EmulatedDeviceObject::disconnect() {
  moveReaderLink(false);
  setLinked(false);
}

void EmulatedDeviceObject::adapterOff() {
  if (linked) disconnect();
  if (pairing) {
    pairing->returnError(sdbus::Error(kAuthenticationCanceled, "Authentication Canceled"));
    pairing.reset();
  }
}

void EmulatedDeviceObject::setBlocked(bool value) {
  blocked = value;
  if (!blocked || !linked) return;
  // A blocked device is cut off at once, as BlueZ does; after the property is set, since the link going down
  // takes GATT objects off the bus, which must not happen inside the bus's dispatch.
  std::weak_ptr<EmulatedDeviceObject*> alive = self;
  surroundings.later(0, [alive] {
    if (auto object = alive.lock(); object && (*object)->blocked) (*object)->disconnect();
  });
}

void EmulatedDeviceObject::pair(sdbus::Result<>&& result) {
  if (!surroundings.adapterPowered()) throw sdbus::Error(kNotReady, "Resource Not Ready");
  if (paired) throw sdbus::Error(kAlreadyExists, "Already Exists");
  if (pairing) throw sdbus::Error(kInProgress, "In Progress");
  // Pairing needs the link; BlueZ brings it up when it is not.
  if (!linked && (blocked || !bringLinkUp())) throw sdbus::Error(kConnectionAttemptFailed, "Page Timeout");
  pairing = std::make_unique<sdbus::Result<>>(std::move(result));
  std::weak_ptr<EmulatedDeviceObject*> alive = self;
  surroundings.later(kPairingMs, [alive] {
    if (auto object = alive.lock()) (*object)->finishPairing();
  });
}

void EmulatedDeviceObject::finishPairing() {
  if (!pairing) return;
  paired = true;
  trusted = true;
  announce({"Paired", "Bonded", "Trusted"});
  pairing->returnResults();
  pairing.reset();
}

void EmulatedDeviceObject::cancelPairing() {
  if (!pairing) throw sdbus::Error(kDoesNotExist, "Does Not Exist");
  pairing->returnError(sdbus::Error(kAuthenticationCanceled, "Authentication Canceled"));
  pairing.reset();
}

void EmulatedDeviceObject::setLinked(bool up) {
  if (linked == up) return;
  linked = up;
  if (up) {
    // The services are resolved once their objects are there, or earlier by the owner (reportServicesResolved).
    announce({"Connected"});
    return;
  }
  servicesResolved = false;
  announce({"Connected", "ServicesResolved"});
  withdrawGatt();
}

void EmulatedDeviceObject::reportServicesResolved() {
  if (!linked || servicesResolved) return;
  servicesResolved = true;
  announce({"ServicesResolved"});
}

Sighting EmulatedDeviceObject::sightingOf(const trevalon::sim::EmulatedPeripheral& peripheral,
                                          const kelvo::simulator::AirPresence& air, int16_t rssi) {
  Sighting sighting;
  sighting.address = bluezAddress(peripheral.address());
  sighting.name = peripheral.name();
  for (const trevalon::sim::GattService& service : peripheral.services()) {
    sighting.uuids.push_back(service.uuid.toString());
  }
  for (const auto& entry : air.serviceData) sighting.uuids.push_back(entry.first);
  sighting.rssi = rssi;
  sighting.txPower = air.txPower;
  return sighting;
}

void EmulatedDeviceObject::heard(int16_t strength, bool always) {
  if (strength == rssi && !always) return;
  rssi = strength;
  std::vector<std::string> changed = {"RSSI"};
  if (air.txPower) changed.emplace_back("TxPower");
  if (!air.manufacturerData.empty()) changed.emplace_back("ManufacturerData");
  if (!air.serviceData.empty()) changed.emplace_back("ServiceData");
  announce(changed);
}

void EmulatedDeviceObject::announce(const std::vector<std::string>& properties) {
  device->emitPropertiesChangedSignal(kDevice, properties);
}

void EmulatedDeviceObject::requireLink() const {
  if (!linked) throw sdbus::Error(kFailed, "Not connected");
}

bool EmulatedDeviceObject::hasFlag(const Characteristic& characteristic, const std::string& flag) const {
  for (const std::string& candidate : characteristic.flags) {
    if (candidate == flag) return true;
  }
  return false;
}

std::vector<uint8_t> EmulatedDeviceObject::readValue(Characteristic& characteristic) {
  requireLink();
  if (!hasFlag(characteristic, "read")) throw sdbus::Error(kNotPermitted, "Read not permitted");
  std::optional<std::vector<uint8_t>> value = peripheral->read(characteristic.service, characteristic.uuid);
  if (!value) throw sdbus::Error(kFailed, "Operation failed with ATT error: 0x0e");
  characteristic.value = *value;
  return *value;
}

void EmulatedDeviceObject::writeValue(Characteristic& characteristic, const std::vector<uint8_t>& value,
                                      const std::map<std::string, sdbus::Variant>& options) {
  requireLink();
  auto type = options.find("type");
  if (type != options.end()) {
    if (!type->second.containsValueOfType<std::string>()) throw sdbus::Error(kInvalidArguments, "Invalid arguments");
    const std::string kind = type->second.get<std::string>();
    if (kind != "request" && kind != "command" && kind != "reliable") {
      throw sdbus::Error(kInvalidArguments, "Invalid arguments");
    }
    if (kind != "request") throw sdbus::Error(kNotSupported, "Operation is not supported");
  }
  if (!hasFlag(characteristic, "write")) throw sdbus::Error(kNotPermitted, "Write not permitted");
  if (!peripheral->write(characteristic.service, characteristic.uuid, value)) {
    throw sdbus::Error(kFailed, "Operation failed with ATT error: 0x80");
  }
}

void EmulatedDeviceObject::startNotify(Characteristic& characteristic) {
  requireLink();
  if (!hasFlag(characteristic, "notify")) throw sdbus::Error(kNotSupported, "Operation is not supported");
  if (characteristic.notifying) return;
  if (!peripheral->subscribe(characteristic.service, characteristic.uuid, true)) {
    throw sdbus::Error(kFailed, "Operation failed with ATT error: 0x0e");
  }
  characteristic.notifying = true;
  characteristic.object->emitPropertiesChangedSignal(kCharacteristic, {"Notifying"});
}

void EmulatedDeviceObject::stopNotify(Characteristic& characteristic) {
  if (!characteristic.notifying) throw sdbus::Error(kFailed, "No notify session started");
  characteristic.notifying = false;
  if (linked) peripheral->subscribe(characteristic.service, characteristic.uuid, false);
  characteristic.object->emitPropertiesChangedSignal(kCharacteristic, {"Notifying"});
}

void EmulatedDeviceObject::notify(const trevalon::ble::Uuid& service, const trevalon::ble::Uuid& uuid,
                                  const std::vector<uint8_t>& value) {
  for (auto& characteristic : characteristics) {
    if (characteristic->service != service || characteristic->uuid != uuid || !characteristic->notifying) continue;
    characteristic->value = value;
    characteristic->object->emitPropertiesChangedSignal(kCharacteristic, {"Value"});
  }
}

}  // namespace kelvo::kelvo_sim
