// SPDX-License-Identifier: Apache-2.0
// The emulated adapter's discovery filters: which advertisements pass, and which filters BlueZ refuses.

#include <gtest/gtest.h>

#include "DiscoveryFilter.h"

using kelvo::kelvo_sim::DiscoveryFilter;
using kelvo::kelvo_sim::Sighting;

namespace {

using Arguments = std::map<std::string, sdbus::Variant>;

const std::string kReaderService = "723e2ee5-f0aa-4f13-a557-6b3f0e916803";

Sighting reader() {
  Sighting sighting;
  sighting.address = "00:1A:7D:DA:71:13";
  sighting.name = "Kelvo 5123456789";
  sighting.uuids = {kReaderService, "0000180f-0000-1000-8000-00805f9b34fb"};
  sighting.rssi = -60;
  sighting.txPower = 4;
  return sighting;
}

TEST(DiscoveryFilterTest, AnAdvertisementPassesOnlyWhatTheClientAskedFor) {
  Sighting withoutPower = reader();
  withoutPower.txPower.reset();
  struct Case {
    const char* what;
    Arguments filter;
    Sighting sighting;
    bool passes;
  };
  const std::vector<Case> cases = {
      {"no filter", {}, reader(), true},
      {"its service", {{"UUIDs", sdbus::Variant(std::vector<std::string>{kReaderService})}}, reader(), true},
      {"its service in capitals",
       {{"UUIDs", sdbus::Variant(std::vector<std::string>{"723E2EE5-F0AA-4F13-A557-6B3F0E916803"})}},
       reader(),
       true},
      {"its 16-bit service", {{"UUIDs", sdbus::Variant(std::vector<std::string>{"180F"})}}, reader(), true},
      {"another service", {{"UUIDs", sdbus::Variant(std::vector<std::string>{"1812"})}}, reader(), false},
      {"strong enough", {{"RSSI", sdbus::Variant(int16_t{-60})}}, reader(), true},
      {"too weak", {{"RSSI", sdbus::Variant(int16_t{-59})}}, reader(), false},
      {"near enough (4 - -60 = 64)", {{"Pathloss", sdbus::Variant(uint16_t{64})}}, reader(), true},
      {"too far", {{"Pathloss", sdbus::Variant(uint16_t{63})}}, reader(), false},
      {"a path loss without the sender's power", {{"Pathloss", sdbus::Variant(uint16_t{200})}}, withoutPower, false},
      {"LE", {{"Transport", sdbus::Variant(std::string("le"))}}, reader(), true},
      {"BR/EDR only", {{"Transport", sdbus::Variant(std::string("bredr"))}}, reader(), false},
      {"address prefix", {{"Pattern", sdbus::Variant(std::string("00:1A:7D"))}}, reader(), true},
      {"name prefix", {{"Pattern", sdbus::Variant(std::string("Kelvo"))}}, reader(), true},
      {"neither prefix", {{"Pattern", sdbus::Variant(std::string("Pentaloq"))}}, reader(), false},
      {"discoverable only", {{"Discoverable", sdbus::Variant(true)}}, reader(), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DiscoveryFilter::fromArguments(c.filter).passes(c.sighting), c.passes) << c.what;
  }
}

TEST(DiscoveryFilterTest, DuplicatesAreReportedUnlessTheClientSaysOtherwise) {
  EXPECT_TRUE(DiscoveryFilter().reportsDuplicates());
  EXPECT_FALSE(DiscoveryFilter::fromArguments({{"DuplicateData", sdbus::Variant(false)}}).reportsDuplicates());
}

TEST(DiscoveryFilterTest, WhatBlueZRefusesIsRefusedWithItsError) {
  struct Case {
    const char* what;
    Arguments filter;
  };
  const std::vector<Case> cases = {
      {"unknown key", {{"Colour", sdbus::Variant(std::string("red"))}}},
      {"RSSI of another type", {{"RSSI", sdbus::Variant(int32_t{-60})}}},
      {"path loss as a signed number", {{"Pathloss", sdbus::Variant(int16_t{60})}}},
      {"RSSI and path loss together",
       {{"RSSI", sdbus::Variant(int16_t{-60})}, {"Pathloss", sdbus::Variant(uint16_t{60})}}},
      {"unknown transport", {{"Transport", sdbus::Variant(std::string("usb"))}}},
      {"UUIDs as one text", {{"UUIDs", sdbus::Variant(std::string("180f"))}}},
      {"a UUID that is none", {{"UUIDs", sdbus::Variant(std::vector<std::string>{"not-a-uuid"})}}},
  };
  for (const Case& c : cases) {
    try {
      DiscoveryFilter::fromArguments(c.filter);
      ADD_FAILURE() << "accepted: " << c.what;
    } catch (const sdbus::Error& error) {
      EXPECT_EQ(error.getName(), "org.bluez.Error.InvalidArguments") << c.what;
    }
  }
  EXPECT_EQ(DiscoveryFilter::keys(), (std::vector<std::string>{"UUIDs", "RSSI", "Pathloss", "Transport",
                                                               "DuplicateData", "Discoverable", "Pattern"}));
}

}  // namespace
