// SPDX-License-Identifier: Apache-2.0
// A reader that breaks the protocol (plain statuses where a sealed answer belongs, key agreements claimed
// unsupported, damaged packages, notification floods) against the whole stack: the host never reports a success
// the reader did not seal, stays bounded, and serves the next request as before.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "LogCapture.h"
#include "ReaderStack.h"
#include "SettingsFixture.h"
#include "trevalon/kelvo/LongTermEncryptor.h"

using namespace kelvo::test;
using kelvo::simulator::GattCounters;
using kelvo::simulator::KelvoReaderConfig;
using kelvo::simulator::KelvoReaderFault;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint8_t kSCard = 2;
constexpr uint8_t kExchangeKey = 3;
constexpr uint8_t kSetSettings = 9;
constexpr uint8_t kExchangeSessionKey = 160;
constexpr uint8_t kBuzzerSetting = 6;
constexpr uint8_t kCardStatusNotification = 1;
const Bytes kSelectMaster = {0x00, 0xA4, 0x00, 0x0C, 0x02, 0x3F, 0x00};

KelvoReaderConfig withCard() {
  KelvoReaderConfig config;
  config.cardAtr = Bytes{0x3B, 0x81, 0x80, 0x01, 0x80, 0x80};
  return config;
}

class AdversarialReader : public ::testing::Test {
 protected:
  SettingsFixture settings;
  LogCapture capture;
};

KelvoReaderFault plainStatus(uint8_t method, uint8_t code, int times = 1) {
  KelvoReaderFault fault;
  fault.kind = KelvoReaderFault::Kind::plainStatus;
  fault.method = method;
  fault.code = code;
  fault.times = times;
  return fault;
}

// A buzzer change is a request the reader either carried out or not: its own state tells which.
uint8_t otherBuzzerMode(ReaderStack& stack) { return stack.emulator->state().setting(kBuzzerSetting) == 1 ? 2 : 1; }

size_t writesSeen(ReaderStack& stack) {
  const GattCounters counters = stack.emulator->counters();
  size_t writes = 0;
  using Emulator = kelvo::simulator::KelvoReaderEmulator;
  for (uint16_t id : {Emulator::kPrepare, Emulator::kInput, Emulator::kTransmit}) writes += counters.writes(id);
  return writes;
}

// Whatever the reader claimed, a success the host reports is one the reader carried out.
void expectNoFalseSuccess(ReaderStack& stack, const std::string& name) {
  const uint8_t mode = otherBuzzerMode(stack);
  if (stack.reader->setBuzzerMode(mode)) {
    EXPECT_EQ(stack.emulator->state().setting(kBuzzerSetting), mode) << name << ": reported done, so done";
  }
}

void expectServedAsBefore(ReaderStack& stack, const std::string& name) {
  const uint8_t mode = otherBuzzerMode(stack);
  EXPECT_TRUE(stack.reader->setBuzzerMode(mode)) << name;
  EXPECT_EQ(stack.emulator->state().setting(kBuzzerSetting), mode) << name;
  EXPECT_FALSE(stack.reader->getAtr().empty()) << name << ": the card is powered";
  EXPECT_GE(stack.reader->sendAPDU(kSelectMaster).size(), 2u) << name << ": the card is reached again";
  EXPECT_TRUE(stack.emulator->hasSession()) << name << ": still sealed under a session key";
}

TEST_F(AdversarialReader, AStatusClaimedInPlainNeverPassesForTheReadersAnswer) {
  struct Case {
    const char* name;
    uint8_t code;
    // A key-state error makes the host agree keys anew and send the request once more, which the reader serves.
    bool requestRepeated;
  };
  const Case cases[] = {
      {"success", 0, false}, {"failure", 1, false},    {"unsupported", 2, false},
      {"no key", 4, true},   {"bad request", 5, true}, {"no long-term key", 6, true},
  };
  for (const Case& c : cases) {
    SettingsFixture freshSettings;
    ReaderStack stack{withCard()};
    ASSERT_TRUE(stack.connect()) << c.name;
    stack.emulator->addFault(plainStatus(kSetSettings, c.code));
    expectNoFalseSuccess(stack, c.name);

    ASSERT_FALSE(stack.reader->getAtr().empty()) << c.name;
    stack.emulator->addFault(plainStatus(kSCard, c.code));
    const Bytes answer = stack.reader->sendAPDU(kSelectMaster);
    if (c.requestRepeated) {
      EXPECT_GE(answer.size(), 2u) << c.name << ": the repeated request reached the card";
    } else {
      EXPECT_TRUE(answer.empty()) << c.name << ": no card answer without the reader's";
    }

    stack.emulator->clearFaults();
    expectServedAsBefore(stack, c.name);
  }
}

TEST_F(AdversarialReader, AClaimRepeatedForEveryRequestIsGivenUpOnAfterAFewTries) {
  for (uint8_t code : {uint8_t{4}, uint8_t{5}, uint8_t{6}}) {
    const std::string name = "status " + std::to_string(code);
    SettingsFixture freshSettings;
    ReaderStack stack{withCard()};
    ASSERT_TRUE(stack.connect()) << name;
    stack.emulator->addFault(plainStatus(kSetSettings, code, 0));
    const size_t before = writesSeen(stack);
    EXPECT_FALSE(stack.reader->setBuzzerMode(otherBuzzerMode(stack))) << name;
    // A fresh session, then a new key: a handful of requests, not one per answer for as long as the reader lies.
    EXPECT_LE(writesSeen(stack) - before, 40u) << name;

    stack.emulator->clearFaults();
    expectServedAsBefore(stack, name);
  }
}

TEST_F(AdversarialReader, KeyAgreementsClaimedUnsupportedLeaveNoPlainLink) {
  struct Case {
    const char* name;
    uint8_t method;
    int times;
  };
  const Case cases[] = {
      {"session key, once", kExchangeSessionKey, 1},
      {"session key, three times", kExchangeSessionKey, 3},
      {"long-term key on first contact", kExchangeKey, 1},
  };
  for (const Case& c : cases) {
    SettingsFixture freshSettings;
    KelvoReaderConfig config = withCard();
    ReaderStack stack(config);
    stack.emulator->addFault(plainStatus(c.method, 2, c.times));
    stack.connect();
    // Until a key is agreed nothing reaches the reader, so nothing can have been served in plain.
    expectNoFalseSuccess(stack, c.name);
    stack.emulator->clearFaults();
    stack.emulator->setLinkUp(false);
    ASSERT_TRUE(stack.events->waitFor("available", 0)) << c.name;
    stack.events->forget();
    stack.emulator->setLinkUp(true);
    ASSERT_TRUE(stack.connect()) << c.name;
    expectServedAsBefore(stack, c.name);
    EXPECT_TRUE(trevalon::kelvo::LongTermEncryptor::loadKey(config.address).has_value()) << c.name;
  }
}

TEST_F(AdversarialReader, DamagedAnswerPackagesFailTheRequestNotTheLink) {
  struct Case {
    const char* name;
    size_t length;
  };
  const Case cases[] = {{"cut to nothing", 0}, {"cut to its index", 1}, {"cut short", 5}, {"oversized", 600}};
  for (const Case& c : cases) {
    SettingsFixture freshSettings;
    ReaderStack stack{withCard()};
    ASSERT_TRUE(stack.connect()) << c.name;
    KelvoReaderFault fault;
    fault.kind = KelvoReaderFault::Kind::resizePackage;
    fault.method = kSetSettings;
    fault.packages = {0};
    fault.length = c.length;
    stack.emulator->addFault(fault);
    expectNoFalseSuccess(stack, c.name);
    expectServedAsBefore(stack, c.name);
  }
}

// Lines a log keeps by default: the trace and debug levels are for a developer's run.
size_t linesKept(const LogCapture& capture) {
  size_t kept = 0;
  for (const std::string& line : capture.lines()) {
    if (line.find("] trace") == std::string::npos && line.find("] debug") == std::string::npos) ++kept;
  }
  return kept;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST_F(AdversarialReader, ANotificationFloodIsAbsorbedAndTheCardIsFollowedAfterIt) {
  struct Case {
    const char* name;
    Bytes value;
    std::optional<size_t> length;
  };
  const Case cases[] = {
      {"unknown kind", {0x77, 0x01}, std::nullopt},
      {"unknown setting", {0x05, 0x0E, 0x01}, std::nullopt},
      {"empty values", {kCardStatusNotification}, 0},
      {"oversized card statuses", {kCardStatusNotification, 0x01}, 600},
      {"card statuses out of range", {kCardStatusNotification, 0x42}, std::nullopt},
  };
  for (const Case& c : cases) {
    SettingsFixture freshSettings;
    ReaderStack stack{withCard()};
    ASSERT_TRUE(stack.connect()) << c.name;
    KelvoReaderFault flood;
    flood.kind = KelvoReaderFault::Kind::notificationFlood;
    flood.method = kSetSettings;
    flood.count = 5000;
    flood.value = c.value;
    flood.length = c.length;
    stack.emulator->addFault(flood);
    capture.clear();
    EXPECT_TRUE(stack.reader->setBuzzerMode(otherBuzzerMode(stack))) << c.name;

    // The card leaves and comes back after the flood: the host reaches that news behind it.
    stack.emulator->removeCard();
    EXPECT_TRUE(waitUntil([&] { return stack.reader->getState() == trevalon::kCardAbsent; })) << c.name;
    EXPECT_LE(linesKept(capture), 50u) << c.name << ": a reader cannot fill the log";
    ASSERT_TRUE(stack.emulator->insertOwnCard());
    // Asked as an application asks while the card settles: no answer read before it arrived may stick.
    EXPECT_TRUE(waitUntil([&] { return !stack.reader->getAtr().empty(); })) << c.name;
    expectServedAsBefore(stack, c.name);
  }
}

}  // namespace
