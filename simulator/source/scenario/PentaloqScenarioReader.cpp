// SPDX-License-Identifier: Apache-2.0
#include "PentaloqScenarioReader.h"

#include <algorithm>
#include <set>

#include "ScenarioFields.h"
#include "kelvo/simulator/kelvo/KelvoReaderFault.h"

namespace kelvo::simulator {
namespace {

using nlohmann::json;
using namespace scenario_fields;

// "major.minor", each 0 to 15: the reader sends it as one byte, a nibble each.
uint8_t version(const json& value, const std::string& where) {
  const std::string version = text(value, where);
  const size_t dot = version.find('.');
  auto nibble = [&](const std::string& part) {
    if (part.empty() || part.size() > 2 || !std::all_of(part.begin(), part.end(), ::isdigit) || std::stoi(part) > 15) {
      fail(where, "expected \"major.minor\" with numbers 0 to 15, got '" + version + "'");
    }
    return static_cast<uint8_t>(std::stoi(part));
  };
  if (dot == std::string::npos) nibble("");
  return static_cast<uint8_t>(nibble(version.substr(0, dot)) << 4 | nibble(version.substr(dot + 1)));
}

void readQuirks(const json& value, const std::string& where, PentaloqReaderConfig& reader) {
  if (!value.is_array()) fail(where, "expected an array of names");
  for (size_t i = 0; i < value.size(); ++i) {
    const std::string place = where + "[" + std::to_string(i) + "]";
    const std::string name = text(value[i], place);
    std::optional<PentaloqQuirk> quirk = parsePentaloqQuirk(name);
    if (!quirk) fail(place, "unknown quirk '" + name + "' (known: " + joined(pentaloqQuirkNames()) + ")");
    reader.quirks.insert(*quirk);
  }
}

PentaloqFault readFault(const json& value, const std::string& where) {
  onlyFields(value, where, {"kind", "function", "code", "packets", "ms", "times", "length", "count", "value"});
  if (!value.contains("kind")) fail(where, "needs 'kind'");
  const std::string kindName = text(value["kind"], where + ".kind");
  std::optional<PentaloqFault::Kind> kind = parsePentaloqFaultKind(kindName);
  if (!kind)
    fail(where + ".kind", "unknown fault '" + kindName + "' (known: " + joined(pentaloqFaultKindNames()) + ")");
  PentaloqFault fault;
  fault.kind = *kind;
  if (value.contains("function"))
    fault.function = static_cast<uint8_t>(integer(value["function"], where + ".function", 0, 255));
  if (value.contains("times")) fault.times = static_cast<int>(integer(value["times"], where + ".times", 0, 1000000));
  using Kind = PentaloqFault::Kind;
  const bool needsCode = fault.kind == Kind::resultCode;
  const bool needsPackets =
      fault.kind == Kind::dropPacket || fault.kind == Kind::badPacket || fault.kind == Kind::resizePacket;
  const bool needsMs = fault.kind == Kind::delay;
  const bool isFlood = fault.kind == Kind::notificationFlood;
  auto field = [&](const char* name, bool needed) {
    if (needed && !value.contains(name)) fail(where, "'" + kindName + "' needs '" + name + "'");
    if (!needed && value.contains(name))
      fail(where, "'" + std::string(name) + "' does not apply to '" + kindName + "'");
    return needed;
  };
  if (field("code", needsCode)) fault.code = static_cast<uint8_t>(integer(value["code"], where + ".code", 0, 255));
  if (field("ms", needsMs)) fault.delayMs = static_cast<int>(integer(value["ms"], where + ".ms", 1, 60000));
  if (field("count", isFlood)) fault.count = static_cast<int>(integer(value["count"], where + ".count", 1, 100000));
  if (field("value", isFlood)) fault.value = hexBytes(value["value"], where + ".value");
  // A flood's values keep their own length unless one is given.
  if (field("length", fault.kind == Kind::resizePacket || (isFlood && value.contains("length")))) {
    fault.length = static_cast<size_t>(integer(value["length"], where + ".length", 0, kMaxFaultValueLength));
  }
  if (field("packets", needsPackets)) {
    const json& list = value["packets"];
    if (!list.is_array() || list.empty()) fail(where + ".packets", "expected a list of packet indices");
    for (size_t i = 0; i < list.size(); ++i) {
      fault.packets.push_back(
          static_cast<int>(integer(list[i], where + ".packets[" + std::to_string(i) + "]", 0, 258)));
    }
  }
  return fault;
}

}  // namespace

ScenarioDevice PentaloqScenarioReader::read(const json& value, const std::string& where, const std::string& directory) {
  onlyFields(value, where,
             {"family", "address", "name", "firmware", "hardware", "serial", "battery", "card", "quirks", "faults",
              "linked", "advertising", "paired", "replay"});
  if (!value.contains("address")) fail(where, "needs 'address'");
  ScenarioDevice device;
  device.family = "pentaloq";
  PentaloqReaderConfig& reader = device.pentaloq;
  reader.address = address(value["address"], where + ".address");
  // The loader checks addresses for duplicates in the Kelvo part.
  device.reader.address = reader.address;
  device.reader.name = reader.name = value.contains("name") ? text(value["name"], where + ".name") : "Pentaloq";
  if (value.contains("firmware")) reader.firmware = version(value["firmware"], where + ".firmware");
  if (value.contains("hardware")) reader.hardware = version(value["hardware"], where + ".hardware");
  if (value.contains("serial")) {
    reader.serial = text(value["serial"], where + ".serial");
    if (reader.serial.size() != 6) fail(where + ".serial", "a serial number has 6 characters");
  }
  // Above 100 on purpose: a reader may report any byte.
  if (value.contains("battery"))
    reader.battery = static_cast<uint8_t>(integer(value["battery"], where + ".battery", 0, 255));
  if (value.contains("card")) {
    std::optional<CardFields> fields = card(value["card"], where + ".card");
    reader.cardAtr.reset();
    if (fields) {
      reader.cardAtr = std::move(fields->atr);
      reader.cardPiv = std::move(fields->piv);
    }
  }
  if (value.contains("quirks")) readQuirks(value["quirks"], where + ".quirks", reader);
  if (value.contains("faults")) {
    const json& list = value["faults"];
    if (!list.is_array()) fail(where + ".faults", "expected an array of faults");
    for (size_t i = 0; i < list.size(); ++i)
      reader.faults.push_back(readFault(list[i], where + ".faults[" + std::to_string(i) + "]"));
  }
  if (value.contains("linked")) {
    if (!value["linked"].is_boolean()) fail(where + ".linked", "expected true or false");
    reader.linkUp = value["linked"].get<bool>();
  }
  readAirPresence(value, where, device.air);
  if (value.contains("replay")) {
    reader.replay = replayBook(value["replay"], where + ".replay", directory);
    if (!value.contains("name") && !reader.replay->name().empty())
      device.reader.name = reader.name = reader.replay->name();
  }
  return device;
}

}  // namespace kelvo::simulator
