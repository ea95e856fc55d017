// SPDX-License-Identifier: Apache-2.0
// Any property map BlueZ may send for a device (any names, any value types D-Bus can carry): reading it never
// throws, and what is read matches what the map holds when read by hand (the address only when it is six
// colon-separated bytes, the link only when it is a boolean, the reader service only when listed).
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "BlueZDeviceProperties.h"
#include "trevalon/ble/ReaderServiceUuids.h"

namespace {

using trevalon::bluez::BlueZCaller;
using trevalon::bluez::BlueZDeviceProperties;

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data(data), size(size) {}
  bool empty() const { return at >= size; }
  uint8_t byte() { return at < size ? data[at++] : 0; }
  std::string text() {
    const size_t length = std::min<size_t>(byte(), size - std::min(at, size));
    std::string taken(reinterpret_cast<const char*>(data + at), length);
    at += length;
    return taken;
  }

 private:
  const uint8_t* data;
  size_t size;
  size_t at = 0;
};

const char* const kNames[] = {"Address", "Connected", "Name", "UUIDs", "Alias", "RSSI", "Paired"};

std::optional<sdbus::Variant> valueFrom(Input& input, uint8_t type) {
  // D-Bus carries only valid UTF-8 and object paths; sdbus-c++ refuses the others when the value is made.
  try {
    switch (type % 6) {
      case 0:
        return sdbus::Variant(input.text());
      case 1:
        return sdbus::Variant((input.byte() & 1) != 0);
      case 2: {
        std::vector<std::string> texts;
        for (uint8_t count = input.byte() % 5; count > 0; --count) texts.push_back(input.text());
        return sdbus::Variant(texts);
      }
      case 3:
        return sdbus::Variant(static_cast<int16_t>(input.byte() << 8 | input.byte()));
      case 4: {
        const std::string bytes = input.text();
        return sdbus::Variant(std::vector<uint8_t>(bytes.begin(), bytes.end()));
      }
      default:
        return sdbus::Variant(sdbus::ObjectPath(input.text()));
    }
  } catch (const sdbus::Error&) {
    return std::nullopt;
  }
}

// The address read by hand: "00:1A:7D:DA:71:13" becomes "001a7dda7113".
std::optional<std::string> addressByHand(const std::string& text) {
  if (text.size() != 17) return std::nullopt;
  std::string digits;
  for (size_t i = 0; i < 17; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (i % 3 == 2) {
      if (c != ':') return std::nullopt;
    } else if (std::isxdigit(c)) {
      digits.push_back(static_cast<char>(std::tolower(c)));
    } else {
      return std::nullopt;
    }
  }
  return digits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input input(data, size);
  BlueZCaller::Properties properties;
  while (!input.empty()) {
    const uint8_t selector = input.byte();
    const std::string name = selector < 0xF0 ? kNames[selector % 7] : input.text();
    std::optional<sdbus::Variant> value = valueFrom(input, input.byte());
    if (value) properties[name] = std::move(*value);
  }

  const BlueZDeviceProperties read(properties);
  std::optional<std::string> address;
  std::optional<bool> connected;
  std::string shownName;
  bool offers = false;
  const std::string service = trevalon::ble::kReaderService.toString();
  for (const auto& [name, value] : properties) {
    const bool isText = value.peekValueType() == "s";
    if (name == "Address" && isText) address = addressByHand(value.get<std::string>());
    if (name == "Connected" && value.peekValueType() == "b") connected = value.get<bool>();
    if (name == "Name" && isText) shownName = value.get<std::string>();
    if (name == "UUIDs" && value.peekValueType() == "as") {
      for (std::string uuid : value.get<std::vector<std::string>>()) {
        std::transform(uuid.begin(), uuid.end(), uuid.begin(), [](unsigned char c) { return std::tolower(c); });
        offers = offers || uuid == service;
      }
    }
  }
  if (read.address() != address || read.connected() != connected || read.name() != shownName) __builtin_trap();
  if (read.offers(trevalon::ble::kReaderService) != offers) __builtin_trap();
  const bool listed = properties.count("UUIDs") + properties.count("Name") + properties.count("Connected") != 0;
  if (BlueZDeviceProperties::changesListing(properties) != listed) __builtin_trap();
  return 0;
}
