// SPDX-License-Identifier: Apache-2.0
// Any request a client of the driver's socket may send (the socket refuses only empty and over-long ones), on a
// reader whose every read answers bytes of the input: the answer always starts with one of the driver's statuses, a
// request of the wrong size never reaches the reader, and what reaches it is what the client sent.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DriverStatus.h"
#include "RequestDispatcher.h"
#include "trevalon/Device.h"
#include "trevalon/kelvo/WorkingTimeRanges.h"

namespace {

using kelvo::driver::RequestDispatcher;
using trevalon::kelvo::WorkingTimeRanges;

// A device that is not a Kelvo reader stack: the requests that need the reader's own layers are refused, the
// others are served from what the device answers.
class FuzzDevice : public trevalon::Device {
 public:
  explicit FuzzDevice(std::vector<uint8_t> values) : values(std::move(values)) {}

  std::string getVendor() override { return text(); }
  std::string getModel() override { return text(); }
  std::string getSerial() override { return text(); }
  std::string getFirmware() override { return text(); }
  std::string getHardware() override { return text(); }
  std::string getBuild() override { return text(); }
  uint8_t getBatteryLevel() override { return next(); }
  uint8_t getUsbCableStatus() override { return next(); }
  uint8_t getEncryption() override { return next(); }
  uint8_t getAdvertisingMode() override { return next(); }
  bool setAdvertisingMode(uint8_t) override { return write(); }
  uint8_t getBuzzerMode() override { return next(); }
  bool setBuzzerMode(uint8_t) override { return write(); }
  uint8_t getSignalStrength() override { return next(); }
  bool setSignalStrength(uint8_t) override { return write(); }
  uint8_t getBackLight() override { return next(); }
  bool setBackLight(uint8_t) override { return write(); }
  uint8_t getDisplayMode() override { return next(); }
  bool setDisplayMode(uint8_t) override { return write(); }
  uint8_t getRssiMinValue() override { return next(); }
  bool setRssiMinValue(uint8_t) override { return write(); }
  WorkingTimeRanges getWorkingTimeRanges() override {
    WorkingTimeRanges ranges;
    for (auto& day : ranges.days) day = {static_cast<int16_t>(next() - 1), static_cast<int16_t>(next() * 40)};
    return ranges;
  }
  bool setWorkingTimeRanges(const WorkingTimeRanges& ranges) override {
    written = ranges;
    return write();
  }
  std::string getAddress() override { return "001a7dda7113"; }
  bool isConnected() override { return (next() & 1) != 0; }
  bool isAvailable() override { return (next() & 1) != 0; }
  std::list<std::shared_ptr<trevalon::Slot>> getSlots() override { return {}; }
  std::list<std::string> getBonded() override { return {text()}; }
  std::string getPrefered() override { return text(); }
  bool setPrefered(const std::string&) override { return write(); }
  bool isPaired() override { return (next() & 1) != 0; }
  bool setPaired(bool) override { return write(); }
  bool eraseBond(const std::string&) override { return write(); }
  bool forceBootMode() override { return write(); }
  bool reservedQuery() override { return false; }
  bool stateQuery() override { return false; }

  size_t writes = 0;
  std::optional<WorkingTimeRanges> written;

 private:
  uint8_t next() {
    if (values.empty()) return 0xFF;
    const uint8_t value = values[at++ % values.size()];
    return value;
  }
  std::string text() { return std::string(next() % 8, 'x'); }
  bool write() {
    ++writes;
    return (next() & 1) != 0;
  }

  std::vector<uint8_t> values;
  size_t at = 0;
};

bool isDriverStatus(uint8_t status) {
  using namespace kelvo::driver;
  switch (status) {
    case kStatusSuccess:
    case 1:  // the reader's own error, descriptor only
    case kStatusWrongSize:
    case kStatusRefused:
    case kStatusUnknownRequest:
    case kStatusKeyResetNeeded:
      return true;
    default:
      return false;
  }
}

}  // namespace

// [request length][request][the device's values...]
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t requestSize = std::min<size_t>(data[0], size - 1);
  if (requestSize == 0) return 0;
  const std::vector<uint8_t> request(data + 1, data + 1 + requestSize);
  auto device = std::make_shared<FuzzDevice>(std::vector<uint8_t>(data + 1 + requestSize, data + size));

  const std::vector<uint8_t> answer = RequestDispatcher::answer(device, request);
  if (answer.empty() || !isDriverStatus(answer[0])) __builtin_trap();
  const std::optional<std::vector<uint8_t>> early = RequestDispatcher::answerWithoutReader(request);
  if (early && *early != answer) __builtin_trap();
  if (early && device->writes != 0) __builtin_trap();
  if (answer[0] == kelvo::driver::kStatusWrongSize && device->writes != 0) __builtin_trap();

  const uint8_t code = request[0];
  const std::vector<uint8_t> payload(request.begin() + 1, request.end());
  if (code == RequestDispatcher::kGetDeviceState && payload.empty()) {
    if (answer.size() != 45 || answer[0] != kelvo::driver::kStatusSuccess) __builtin_trap();
  } else if (answer.size() != 1 && code != RequestDispatcher::kGetDriverVersion) {
    // Only the state and the driver's version carry a payload from a device that is not a reader stack.
    __builtin_trap();
  }
  if (code == RequestDispatcher::kSetWorkingTimeRanges && answer[0] == kelvo::driver::kStatusSuccess) {
    if (!device->written || device->written->toBytes() != payload) __builtin_trap();
  }
  if (RequestDispatcher::answersFromLibrary(request) != (request.size() == 1 && code == 2)) __builtin_trap();
  return 0;
}
