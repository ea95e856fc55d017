// SPDX-License-Identifier: Apache-2.0
#pragma once
// org.bluez.AgentManager1 on /org/bluez: clients such as bluetoothctl register a pairing agent at start and
// ask to be the default one. Every emulated device pairs without a passkey (Just Works), so no agent is ever
// asked anything; the manager keeps BlueZ's rules for registering so a client sees the answers it would get.
// One agent per bus client; a client that leaves the bus loses its agent. Lives on kelvo-sim's bus thread.

#include <map>
#include <memory>
#include <string>

#include <sdbus-c++/sdbus-c++.h>

namespace kelvo::kelvo_sim {

class EmulatedAgentManager {
 public:
  explicit EmulatedAgentManager(sdbus::IConnection& bus);

  void forgetClient(const std::string& client);

 private:
  struct Agent {
    sdbus::ObjectPath path;
    std::string capability;
  };

  std::string caller() const;
  void registerAgent(const sdbus::ObjectPath& path, const std::string& capability);
  void unregisterAgent(const sdbus::ObjectPath& path);
  void requestDefaultAgent(const sdbus::ObjectPath& path);
  void requireAgent(const sdbus::ObjectPath& path) const;

  std::unique_ptr<sdbus::IObject> object;
  std::map<std::string, Agent> agents;  // by client
  std::string defaultClient;
};

}  // namespace kelvo::kelvo_sim
