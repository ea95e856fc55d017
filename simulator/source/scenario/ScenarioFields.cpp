// SPDX-License-Identifier: Apache-2.0
#include "ScenarioFields.h"

#include <algorithm>
#include <cctype>

#include "trevalon/ble/Uuid.h"

namespace kelvo::simulator::scenario_fields {

[[noreturn]] void fail(const std::string& where, const std::string& what) { throw ScenarioError(where + ": " + what); }

void onlyFields(const nlohmann::json& object, const std::string& where, const std::set<std::string>& allowed) {
  if (!object.is_object()) fail(where, "expected an object");
  for (auto item = object.begin(); item != object.end(); ++item) {
    if (allowed.count(item.key()) == 0) fail(where, "unknown field '" + item.key() + "'");
  }
}

int64_t integer(const nlohmann::json& value, const std::string& where, int64_t low, int64_t high) {
  if (!value.is_number_integer()) fail(where, "expected an integer");
  // Numbers past the signed range would wrap into it when read as signed.
  if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(high)) {
    fail(where, "value " + std::to_string(value.get<uint64_t>()) + " is outside " + std::to_string(low) + ".." +
                    std::to_string(high));
  }
  const int64_t number = value.get<int64_t>();
  if (number < low || number > high) {
    fail(where, "value " + std::to_string(number) + " is outside " + std::to_string(low) + ".." + std::to_string(high));
  }
  return number;
}

std::string text(const nlohmann::json& value, const std::string& where) {
  if (!value.is_string()) fail(where, "expected a string");
  return value.get<std::string>();
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string joined(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
  return list;
}

std::vector<uint8_t> hexBytes(const nlohmann::json& value, const std::string& where) {
  const std::string digits = text(value, where);
  if (digits.empty() || digits.size() % 2 != 0 || !std::all_of(digits.begin(), digits.end(), isHexDigit)) {
    fail(where, "expected an even number of hexadecimal digits");
  }
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < digits.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::string address(const nlohmann::json& value, const std::string& where) {
  std::string digits = text(value, where);
  if (digits.size() != 12 || !std::all_of(digits.begin(), digits.end(), isHexDigit)) {
    fail(where, "expected 12 hexadecimal digits, got '" + digits + "'");
  }
  std::transform(digits.begin(), digits.end(), digits.begin(),
                 [](char c) { return static_cast<char>(std::tolower(c)); });
  return digits;
}

namespace {

// Every field may be left out; the defaults make the card of the documentation's examples.
PivConfig piv(const nlohmann::json& value, const std::string& where) {
  onlyFields(value, where, {"holder", "pin", "puk", "pin-tries"});
  PivConfig config;
  if (value.contains("holder")) config.holder = text(value["holder"], where + ".holder");
  if (value.contains("pin")) config.pin = text(value["pin"], where + ".pin");
  if (value.contains("puk")) config.puk = text(value["puk"], where + ".puk");
  if (value.contains("pin-tries")) {
    config.pinTries = static_cast<int>(integer(value["pin-tries"], where + ".pin-tries", 1, PivConfig::kMaxTries));
  }
  // The reasons name the rule, never the value: a PIN must not reach a log through an error message.
  if (auto fault = config.fault()) fail(where + "." + fault->first, fault->second);
  return config;
}

}  // namespace

std::optional<CardFields> card(const nlohmann::json& value, const std::string& where) {
  if (value.is_null()) return std::nullopt;
  onlyFields(value, where, {"atr", "piv"});
  if (!value.contains("atr")) fail(where, "needs 'atr'");
  CardFields fields;
  fields.atr = hexBytes(value["atr"], where + ".atr");
  if (fields.atr.size() < 2 || fields.atr.size() > 33) fail(where + ".atr", "an ATR has 2 to 33 bytes");
  if (value.contains("piv")) fields.piv = piv(value["piv"], where + ".piv");
  return fields;
}

}  // namespace kelvo::simulator::scenario_fields

namespace kelvo::simulator::scenario_fields {
namespace {

std::string serviceUuid(const std::string& key, const std::string& where) {
  if (key.size() == 4 && std::all_of(key.begin(), key.end(), isHexDigit)) {
    std::string lower = key;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return "0000" + lower + "-0000-1000-8000-00805f9b34fb";
  }
  std::optional<trevalon::ble::Uuid> uuid = trevalon::ble::Uuid::parse(key);
  if (!uuid) fail(where, "'" + key + "' is neither 4 hexadecimal digits nor a 128-bit UUID");
  return uuid->toString();
}

void readAdvertising(const nlohmann::json& value, const std::string& where, AirPresence& air) {
  onlyFields(value, where, {"rssi", "tx-power", "manufacturer-data", "service-data"});
  if (value.contains("rssi")) air.rssi = static_cast<int16_t>(integer(value["rssi"], where + ".rssi", -127, 20));
  if (value.contains("tx-power")) {
    air.txPower = static_cast<int16_t>(integer(value["tx-power"], where + ".tx-power", -127, 20));
  }
  if (value.contains("manufacturer-data")) {
    const nlohmann::json& data = value["manufacturer-data"];
    const std::string place = where + ".manufacturer-data";
    if (!data.is_object()) fail(place, "expected an object from company identifier to bytes");
    for (auto item = data.begin(); item != data.end(); ++item) {
      const std::string& key = item.key();
      if (key.size() != 4 || !std::all_of(key.begin(), key.end(), isHexDigit)) {
        fail(place, "company identifier '" + key + "' is not 4 hexadecimal digits");
      }
      air.manufacturerData[static_cast<uint16_t>(std::stoi(key, nullptr, 16))] =
          hexBytes(item.value(), place + "." + key);
    }
  }
  if (value.contains("service-data")) {
    const nlohmann::json& data = value["service-data"];
    const std::string place = where + ".service-data";
    if (!data.is_object()) fail(place, "expected an object from service to bytes");
    for (auto item = data.begin(); item != data.end(); ++item) {
      air.serviceData[serviceUuid(item.key(), place)] = hexBytes(item.value(), place + "." + item.key());
    }
  }
}

}  // namespace

void readAirPresence(const nlohmann::json& device, const std::string& where, AirPresence& air) {
  if (device.contains("advertising")) readAdvertising(device["advertising"], where + ".advertising", air);
  if (device.contains("paired")) {
    if (!device["paired"].is_boolean()) fail(where + ".paired", "expected true or false");
    air.paired = device["paired"].get<bool>();
  }
}

}  // namespace kelvo::simulator::scenario_fields

namespace kelvo::simulator::scenario_fields {

std::shared_ptr<ReplayBook> replayBook(const nlohmann::json& value, const std::string& where,
                                       const std::string& directory) {
  const std::string path = text(value, where);
  if (path.empty()) fail(where, "expected the path of a session recording");
  const std::string located = path.front() == '/' || directory.empty() ? path : directory + "/" + path;
  try {
    return ReplayBook::load(located);
  } catch (const ScenarioError& error) {
    fail(where, error.what());
  }
}

}  // namespace kelvo::simulator::scenario_fields
