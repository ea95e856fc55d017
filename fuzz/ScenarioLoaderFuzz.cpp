// SPDX-License-Identifier: Apache-2.0
// Any scenario text: the loader either gives devices, a link or a device, or throws a ScenarioError that names the
// place; no other exception leaves it (nlohmann's own errors included), and nothing it accepts breaks its limits.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kelvo/simulator/scenario/ScenarioLoader.h"

namespace {

using kelvo::simulator::ScenarioError;
using kelvo::simulator::ScenarioLoader;

void checkDevice(const kelvo::simulator::ScenarioDevice& device) {
  if (device.family != "kelvo" && device.family != "pentaloq" && device.family != "none" && device.family != "bridge") {
    __builtin_trap();
  }
  for (const auto& [id, value] : device.reader.settings) {
    if (id < 1 || id > 15) __builtin_trap();
    (void)value;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    for (const auto& device : ScenarioLoader::parse(text)) checkDevice(device);
  } catch (const ScenarioError& error) {
    if (std::string(error.what()).empty()) __builtin_trap();
  }
  try {
    ScenarioLoader::parseLink(text);
  } catch (const ScenarioError& error) {
    if (std::string(error.what()).empty()) __builtin_trap();
  }
  try {
    checkDevice(ScenarioLoader::parseDevice(text));
  } catch (const ScenarioError& error) {
    if (std::string(error.what()).empty()) __builtin_trap();
  }
  return 0;
}
