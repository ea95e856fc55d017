// SPDX-License-Identifier: Apache-2.0
#pragma once
// The adapter /org/bluez/hci0 as BlueZ shows it (org.bluez.Adapter1): its properties, the writable ones among
// them, and discovery. Discovery belongs to the clients that asked for it: each bus client has at most one
// session and one filter, the adapter discovers while any session is open, and a client that leaves the bus
// loses both, as in bluetoothd. Lives on kelvo-sim's one bus thread.

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <sdbus-c++/sdbus-c++.h>

#include "DiscoveryFilter.h"

namespace kelvo::kelvo_sim {

class EmulatedAdapter {
 public:
  struct Owner {
    // Adapter1.RemoveDevice; throws sdbus::Error when there is no such device.
    std::function<void(const sdbus::ObjectPath&)> removeDevice;
    // Discovery began or ended.
    std::function<void(bool discovering)> discoveringChanged;
    // The adapter was switched off or on.
    std::function<void(bool powered)> poweredChanged;
  };

  static const std::string kPath;
  static const std::string kAddress;

  EmulatedAdapter(sdbus::IConnection& bus, Owner owner);

  bool isPowered() const { return powered; }
  bool isDiscovering() const { return !sessions.empty(); }
  // Whether some open session's filter passes the advertisement.
  bool wants(const Sighting& sighting) const;
  // Whether some open session passing the advertisement wants it reported even when nothing in it changed.
  bool wantsDuplicates(const Sighting& sighting) const;
  // A bus client is gone: its session and filter go with it.
  void forgetClient(const std::string& client);

 private:
  void registerMethods();
  void registerProperties();
  std::string caller() const;
  void startDiscovery();
  void stopDiscovery();
  void setDiscoveryFilter(const std::map<std::string, sdbus::Variant>& arguments);
  void requirePowered() const;
  void setPowered(bool on);
  void endAllSessions();
  void announce(const std::string& property);
  const DiscoveryFilter& filterOf(const std::string& client) const;

  std::unique_ptr<sdbus::IObject> object;
  Owner owner;
  bool powered = true;
  std::string alias;  // empty: the name
  bool discoverable = false;
  uint32_t discoverableTimeout = 180;
  bool pairable = true;
  uint32_t pairableTimeout = 0;
  std::set<std::string> sessions;                  // clients discovering
  std::map<std::string, DiscoveryFilter> filters;  // by client; none: the empty filter
};

}  // namespace kelvo::kelvo_sim
