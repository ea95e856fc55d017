// SPDX-License-Identifier: Apache-2.0
#include "EmulatedAgentManager.h"

#include <set>

namespace kelvo::kelvo_sim {
namespace {

const std::string kInterface = "org.bluez.AgentManager1";

bool isCapability(const std::string& capability) {
  static const std::set<std::string> kKnown = {
      "", "DisplayOnly", "DisplayYesNo", "KeyboardOnly", "NoInputNoOutput", "KeyboardDisplay"};
  return kKnown.count(capability) != 0;
}

}  // namespace

EmulatedAgentManager::EmulatedAgentManager(sdbus::IConnection& bus) : object(sdbus::createObject(bus, "/org/bluez")) {
  object->registerMethod("RegisterAgent")
      .onInterface(kInterface)
      .withInputParamNames("agent", "capability")
      .implementedAs(
          [this](const sdbus::ObjectPath& path, const std::string& capability) { registerAgent(path, capability); });
  object->registerMethod("UnregisterAgent")
      .onInterface(kInterface)
      .withInputParamNames("agent")
      .implementedAs([this](const sdbus::ObjectPath& path) { unregisterAgent(path); });
  object->registerMethod("RequestDefaultAgent")
      .onInterface(kInterface)
      .withInputParamNames("agent")
      .implementedAs([this](const sdbus::ObjectPath& path) { requestDefaultAgent(path); });
  object->finishRegistration();
}

std::string EmulatedAgentManager::caller() const {
  const sdbus::Message* message = object->getCurrentlyProcessedMessage();
  return message ? message->getSender() : std::string();
}

void EmulatedAgentManager::registerAgent(const sdbus::ObjectPath& path, const std::string& capability) {
  if (!isCapability(capability)) throw sdbus::Error("org.bluez.Error.InvalidArguments", "Invalid arguments");
  if (!agents.emplace(caller(), Agent{path, capability}).second) {
    throw sdbus::Error("org.bluez.Error.AlreadyExists", "Already Exists");
  }
}

void EmulatedAgentManager::requireAgent(const sdbus::ObjectPath& path) const {
  auto agent = agents.find(caller());
  if (agent == agents.end() || agent->second.path != path) {
    throw sdbus::Error("org.bluez.Error.DoesNotExist", "Does Not Exist");
  }
}

void EmulatedAgentManager::unregisterAgent(const sdbus::ObjectPath& path) {
  requireAgent(path);
  forgetClient(caller());
}

void EmulatedAgentManager::requestDefaultAgent(const sdbus::ObjectPath& path) {
  requireAgent(path);
  defaultClient = caller();
}

void EmulatedAgentManager::forgetClient(const std::string& client) {
  agents.erase(client);
  if (defaultClient == client) defaultClient.clear();
}

}  // namespace kelvo::kelvo_sim
