// SPDX-License-Identifier: Apache-2.0
#pragma once
// One emulated peripheral as BlueZ shows a remote device: a Device1 object under the adapter and, below it,
// a GattService1 object per service and a GattCharacteristic1 object per characteristic, all answering from
// the emulator. As in BlueZ the GATT objects exist while the device is linked, and they may be exported a
// little after ServicesResolved turned true (exportGatt() is then called later by the owner). The device's
// bond (Paired, Bonded), Trusted, Blocked and Alias are BlueZ's records of it and live with this object; a
// pairing takes a little while (Just Works, no agent is asked) and can be cancelled. Lives on kelvo-sim's one
// bus thread; nothing here is called from any other.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sdbus-c++/sdbus-c++.h>

#include "DiscoveryFilter.h"
#include "kelvo/simulator/scenario/AirPresence.h"
#include "trevalon/ble/Uuid.h"
#include "trevalon/sim/EmulatedPeripheral.h"

namespace kelvo::kelvo_sim {

class EmulatedDeviceObject {
 public:
  // What a device needs of the adapter and of the bus thread it lives on.
  struct Surroundings {
    sdbus::IConnection& bus;
    std::string adapterPath;
    std::function<bool()> adapterPowered;
    // Runs the task on the bus thread after the delay.
    std::function<void(int delayMs, std::function<void()> task)> later;
  };

  // `paired`: whether the adapter holds a bond with the device (otherwise discovery has just found it).
  EmulatedDeviceObject(const Surroundings& surroundings, std::shared_ptr<trevalon::sim::EmulatedPeripheral> peripheral,
                       const kelvo::simulator::AirPresence& air, bool paired);
  // Announces the objects as gone.
  ~EmulatedDeviceObject();
  EmulatedDeviceObject(const EmulatedDeviceObject&) = delete;
  EmulatedDeviceObject& operator=(const EmulatedDeviceObject&) = delete;

  const std::string& path() const { return devicePath; }
  // "00:1A:7D:DA:71:13" for the emulator's "001a7dda7113".
  static std::string bluezAddress(const std::string& address);

  // The emulator's link came up or went down: BlueZ ends every notification session with the link, and its
  // GATT objects go. On a link that comes up the owner exports them with exportGatt().
  void setLinked(bool up);
  bool isLinked() const { return linked; }
  // Exports the GATT objects of a linked device, then reports its services resolved; nothing when they are there
  // already.
  void exportGatt();
  // ServicesResolved turns true before the GATT objects are there, as BlueZ may report it.
  void reportServicesResolved();
  // A notification of the emulator; it reaches the bus only while the characteristic is notifying.
  void notify(const trevalon::ble::Uuid& service, const trevalon::ble::Uuid& characteristic,
              const std::vector<uint8_t>& value);

  // The device as an advertisement of it would be heard now, at the given strength.
  static Sighting sightingOf(const trevalon::sim::EmulatedPeripheral& peripheral,
                             const kelvo::simulator::AirPresence& air, int16_t rssi);
  // Discovery heard the device: its RSSI changes, which clients see; `always` reports it even when unchanged.
  void heard(int16_t rssi, bool always);
  // The adapter was switched off: the link goes, as every link of the adapter does.
  void adapterOff();

 private:
  struct Characteristic {
    std::unique_ptr<sdbus::IObject> object;
    std::string servicePath;
    trevalon::ble::Uuid service;
    trevalon::ble::Uuid uuid;
    std::vector<std::string> flags;
    bool notifying = false;
    std::vector<uint8_t> value;
  };
  struct Service {
    std::unique_ptr<sdbus::IObject> object;
    trevalon::ble::Uuid uuid;
  };

  void registerDevice();
  void withdrawGatt();
  void registerCharacteristic(Characteristic& characteristic);
  void registerDeviceProperties();
  void registerAdvertisedProperties();
  void connect();
  bool moveReaderLink(bool up);
  bool bringLinkUp();
  void disconnect();
  void pair(sdbus::Result<>&& result);
  void finishPairing();
  void cancelPairing();
  void setBlocked(bool value);
  void announce(const std::vector<std::string>& properties);
  std::vector<uint8_t> readValue(Characteristic& characteristic);
  void writeValue(Characteristic& characteristic, const std::vector<uint8_t>& value,
                  const std::map<std::string, sdbus::Variant>& options);
  void startNotify(Characteristic& characteristic);
  void stopNotify(Characteristic& characteristic);
  void requireLink() const;
  bool hasFlag(const Characteristic& characteristic, const std::string& flag) const;

  sdbus::IConnection& bus;
  const Surroundings surroundings;
  const std::string adapterPath;
  const std::shared_ptr<trevalon::sim::EmulatedPeripheral> peripheral;
  const kelvo::simulator::AirPresence air;
  const std::string devicePath;
  bool linked;
  bool servicesResolved = false;
  bool paired;
  bool trusted;
  bool blocked = false;
  std::string alias;  // empty: the name
  int16_t rssi;
  std::unique_ptr<sdbus::Result<>> pairing;  // the Pair call waiting for its answer
  // Tasks queued for later hold a weak reference, so one that comes due after the object is gone does nothing.
  std::shared_ptr<EmulatedDeviceObject*> self;
  std::unique_ptr<sdbus::IObject> device;
  std::vector<Service> services;
  std::vector<std::unique_ptr<Characteristic>> characteristics;
};

}  // namespace kelvo::kelvo_sim
