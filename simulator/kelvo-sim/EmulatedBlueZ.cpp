// SPDX-License-Identifier: Apache-2.0
#include "EmulatedBlueZ.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <thread>

#include "trevalon/common/Log.h"

namespace kelvo::kelvo_sim {
namespace {

// The bus is served between queued tasks; a wake-up makes a queued task run at once.
constexpr int kPollMs = 100;

}  // namespace

const std::string EmulatedBlueZ::kAdapterPath = EmulatedAdapter::kPath;

EmulatedBlueZ::EmulatedBlueZ(std::unique_ptr<sdbus::IConnection> bus, kelvo::simulator::Scenario scenario,
                             int gattDelayMs)
    : bus(std::move(bus)),
      scenario(std::move(scenario)),
      gattDelayMs(gattDelayMs),
      wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  control = std::make_unique<kelvo::simulator::ScenarioControl>(
      this->scenario,
      [this](const std::shared_ptr<trevalon::sim::EmulatedPeripheral>& peripheral) { place(peripheral); },
      [this](const std::string& address) { withdraw(address); });
  root = sdbus::createObject(*this->bus, "/");
  root->addObjectManager();
  registerAdapter();
  agentManager = std::make_unique<EmulatedAgentManager>(*this->bus);
  registerControl();
  watchClientsLeaving();
  this->bus->requestName("org.bluez");
}

EmulatedBlueZ::~EmulatedBlueZ() {
  for (const auto& peripheral : scenario.peripherals()) peripheral->attach({});
  devices.clear();
  if (wakeFd >= 0) close(wakeFd);
}

void EmulatedBlueZ::registerAdapter() {
  EmulatedAdapter::Owner owner;
  owner.removeDevice = [this](const sdbus::ObjectPath& path) { removeDevice(path); };
  owner.discoveringChanged = [this](bool discovering) { discoveringChanged(discovering); };
  owner.poweredChanged = [this](bool powered) { poweredChanged(powered); };
  adapter = std::make_unique<EmulatedAdapter>(*bus, std::move(owner));
}

// Discovery sessions and agents belong to bus clients; bluetoothd ends them when their client leaves the bus.
void EmulatedBlueZ::watchClientsLeaving() {
  busDaemon = sdbus::createProxy(*bus, "org.freedesktop.DBus", "/org/freedesktop/DBus");
  busDaemon->uponSignal("NameOwnerChanged")
      .onInterface("org.freedesktop.DBus")
      .call([this](const std::string& name, const std::string& /*oldOwner*/, const std::string& newOwner) {
        if (!newOwner.empty() || name.empty() || name[0] != ':') return;
        adapter->forgetClient(name);
        agentManager->forgetClient(name);
      });
  busDaemon->finishRegistration();
}

void EmulatedBlueZ::registerControl() {
  controlObject = sdbus::createObject(*bus, "/org/kelvo/sim");
  // Answered later from the queue, like the other ways in: a command runs outside the bus's dispatch, so it may
  // add and remove bus objects, and the locks are always taken in one order.
  controlObject->registerMethod("Command")
      .onInterface("org.kelvo.Sim1")
      .implementedAs([this](sdbus::Result<std::string>&& result, const std::string& line) {
        auto pending = std::make_shared<sdbus::Result<std::string>>(std::move(result));
        command(line, [pending](const std::string& answer) { pending->returnResults(answer); });
      });
  controlObject->finishRegistration();
}

void EmulatedBlueZ::publish() {
  for (const auto& peripheral : scenario.peripherals()) place(peripheral);
}

void EmulatedBlueZ::place(const std::shared_ptr<trevalon::sim::EmulatedPeripheral>& peripheral) {
  // A device the adapter was never bonded with is unknown to it until discovery hears it.
  if (scenario.air(peripheral->address()).paired) publishDevice(peripheral, true);
  peripheral->attach(weak_from_this());
}

void EmulatedBlueZ::publishDevice(const std::shared_ptr<trevalon::sim::EmulatedPeripheral>& peripheral, bool paired) {
  EmulatedDeviceObject::Surroundings surroundings{
      *bus, kAdapterPath, [this] { return adapter->isPowered(); },
      [this](int delayMs, std::function<void()> task) { postLater(delayMs, std::move(task)); }};
  devices[peripheral->address()] =
      std::make_unique<EmulatedDeviceObject>(surroundings, peripheral, scenario.air(peripheral->address()), paired);
}

void EmulatedBlueZ::withdraw(const std::string& address) {
  if (auto peripheral = scenario.peripheral(address)) peripheral->attach({});
  devices.erase(address);
}

void EmulatedBlueZ::removeDevice(const sdbus::ObjectPath& path) {
  for (auto& entry : devices) {
    if (entry.second->path() != path) continue;
    // The bond is gone; the reader, still advertising, is found again at once as a new, unpaired device.
    std::shared_ptr<trevalon::sim::EmulatedPeripheral> peripheral = scenario.peripheral(entry.first);
    const std::string address = entry.first;
    devices.erase(address);
    if (peripheral) publishDevice(peripheral, false);
    return;
  }
  throw sdbus::Error("org.bluez.Error.DoesNotExist", "Does Not Exist");
}

void EmulatedBlueZ::discoveringChanged(bool discovering) {
  // A new round of advertisements; a round still queued from an earlier discovery ends by itself.
  ++discoveryRound;
  if (discovering) hearAdvertisements();
}

void EmulatedBlueZ::poweredChanged(bool powered) {
  if (powered) return;
  // Links going down take GATT objects off the bus, which must not happen inside the bus's dispatch.
  post([this] {
    for (auto& entry : devices) entry.second->adapterOff();
  });
}

int16_t EmulatedBlueZ::strengthNow(int16_t base) {
  noise = noise * 1103515245u + 12345u;
  const int varied = base + static_cast<int>((noise >> 16) % 7) - 3;
  return static_cast<int16_t>(std::clamp(varied, -127, 20));
}

void EmulatedBlueZ::hearAdvertisements() {
  if (!adapter->isDiscovering()) return;
  for (const auto& peripheral : scenario.peripherals()) {
    const kelvo::simulator::AirPresence air = scenario.air(peripheral->address());
    const Sighting sighting = EmulatedDeviceObject::sightingOf(*peripheral, air, strengthNow(air.rssi));
    if (!adapter->wants(sighting)) continue;
    auto known = devices.find(peripheral->address());
    if (known == devices.end()) {
      publishDevice(peripheral, false);
    } else {
      known->second->heard(sighting.rssi, adapter->wantsDuplicates(sighting));
    }
  }
  const uint64_t round = discoveryRound;
  postLater(static_cast<int>(kAdvertisingPeriod.count()), [this, round] {
    if (round == discoveryRound) hearAdvertisements();
  });
}

void EmulatedBlueZ::command(const std::string& line, std::function<void(const std::string&)> answer) {
  post([this, line, answer = std::move(answer)] { answer(control->execute(line)); });
}

std::string EmulatedBlueZ::commandAndWait(const std::string& line) {
  auto answer = std::make_shared<std::promise<std::string>>();
  std::future<std::string> answered = answer->get_future();
  command(line, [answer](const std::string& text) { answer->set_value(text); });
  // A command queued as the bus thread ends is never run; its caller must not wait for it.
  while (answered.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    std::lock_guard<std::mutex> guard(queueLock);
    if (stopping) return "error: kelvo-sim is ending";
  }
  return answered.get();
}

void EmulatedBlueZ::onNotification(const std::string& address, const trevalon::ble::Uuid& service,
                                   const trevalon::ble::Uuid& characteristic, std::vector<uint8_t> data) {
  post([this, address, service, characteristic, data = std::move(data)] {
    auto device = devices.find(address);
    if (device != devices.end()) device->second->notify(service, characteristic, data);
  });
}

void EmulatedBlueZ::onLinkChanged(const std::string& address, bool up) {
  post([this, address, up] {
    auto device = devices.find(address);
    if (device == devices.end()) return;
    device->second->setLinked(up);
    if (!up) return;
    if (gattDelayMs <= 0) {
      device->second->exportGatt();
    } else {
      device->second->reportServicesResolved();
      postLater(gattDelayMs, [this, address] { exportGattOf(address); });
    }
  });
}

void EmulatedBlueZ::exportGattOf(const std::string& address) {
  auto device = devices.find(address);
  if (device != devices.end()) device->second->exportGatt();
}

void EmulatedBlueZ::postLater(int delayMs, std::function<void()> task) {
  timers.emplace(std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs), std::move(task));
}

void EmulatedBlueZ::runDueTimers() {
  for (;;) {
    auto first = timers.begin();
    if (first == timers.end() || first->first > std::chrono::steady_clock::now()) return;
    std::function<void()> task = std::move(first->second);
    timers.erase(first);
    try {
      task();
    } catch (const std::exception& failure) {
      TREVALON_LOG(error, "kelvo-sim: %s", failure.what());
    }
  }
}

int EmulatedBlueZ::pollTimeoutMs() const {
  if (timers.empty()) return kPollMs;
  const auto due =
      std::chrono::duration_cast<std::chrono::milliseconds>(timers.begin()->first - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<int64_t>(due.count() + 1, 0, kPollMs));
}

void EmulatedBlueZ::post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> guard(queueLock);
    queue.push_back(std::move(task));
  }
  const uint64_t one = 1;
  if (write(wakeFd, &one, sizeof one) < 0) TREVALON_LOG(warning, "cannot wake the bus thread");
}

void EmulatedBlueZ::stop() {
  {
    std::lock_guard<std::mutex> guard(queueLock);
    stopping = true;
  }
  const uint64_t one = 1;
  if (write(wakeFd, &one, sizeof one) < 0) TREVALON_LOG(warning, "cannot wake the bus thread");
}

void EmulatedBlueZ::runQueued() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard<std::mutex> guard(queueLock);
      if (queue.empty()) return;
      task = std::move(queue.front());
      queue.pop_front();
    }
    try {
      task();
    } catch (const std::exception& failure) {
      TREVALON_LOG(error, "kelvo-sim: %s", failure.what());
    }
  }
}

void EmulatedBlueZ::run() {
  for (;;) {
    while (bus->processPendingRequest()) {
      runQueued();
    }
    runQueued();
    runDueTimers();
    {
      std::lock_guard<std::mutex> guard(queueLock);
      if (stopping) return;
    }
    sdbus::IConnection::PollData data = bus->getEventLoopPollData();
    pollfd watched[2] = {{data.fd, data.events, 0}, {wakeFd, POLLIN, 0}};
    poll(watched, 2, pollTimeoutMs());
    uint64_t count = 0;
    if (watched[1].revents != 0 && read(wakeFd, &count, sizeof count) < 0) count = 0;
  }
}

}  // namespace kelvo::kelvo_sim
