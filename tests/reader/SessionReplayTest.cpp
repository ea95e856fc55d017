// SPDX-License-Identifier: Apache-2.0
// A session recorded through the whole stack and played back by an emulated reader of the same family: the
// host gets the recorded answers, not the replaying reader's own, and no PIN reaches the file.
#include <gmock/gmock.h>

#include <fstream>
#include <sstream>

#include "PentaloqStack.h"
#include "ReaderStack.h"
#include "SettingsFixture.h"
#include "TempDirectory.h"
#include "kelvo/simulator/peripheral/ReplayBook.h"
#include "kelvo/simulator/scenario/ScenarioError.h"
#include "trevalon/Card.h"
#include "trevalon/Slot.h"
#include "trevalon/classic/DevicePipe.h"

using namespace kelvo::test;
using kelvo::simulator::KelvoReaderConfig;
using kelvo::simulator::PentaloqReaderConfig;
using kelvo::simulator::ReplayBook;
using ::testing::HasSubstr;
using ::testing::Not;
using Bytes = std::vector<uint8_t>;

namespace {

// VERIFY of the card holder's PIN 123456, and the emulated card's echo command.
const Bytes kVerify = {0x00, 0x20, 0x00, 0x81, 0x06, '1', '2', '3', '4', '5', '6'};
const Bytes kEcho = {0x80, 0xEE, 0x00, 0x00, 0x04, 0x5e, 0xc2, 0xe7, 0xda};

std::string hex(const Bytes& bytes) {
  std::ostringstream text;
  for (uint8_t byte : bytes) text << std::hex << (byte >> 4) << (byte & 0x0F);
  return text.str();
}

std::string fileText(const std::string& path) {
  std::ifstream file(path);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

// What a host learns in one session, the same questions for every reader.
std::vector<std::string> kelvoSession(ReaderStack& stack) {
  std::vector<std::string> seen;
  if (!stack.connect()) return {"not available"};
  const std::shared_ptr<trevalon::Reader>& reader = stack.reader;
  seen.push_back("serial " + reader->getSerial());
  seen.push_back("firmware " + reader->getFirmware());
  seen.push_back("battery " + std::to_string(reader->getBatteryLevel()));
  seen.push_back("usb " + std::to_string(reader->getUsbCableStatus()));
  seen.push_back("buzzer " + std::to_string(reader->getBuzzerMode()));
  for (const std::string& bond : reader->getBonded()) seen.push_back("bond " + bond);
  std::shared_ptr<trevalon::Card> card = reader->getSlots().front()->getCard();
  seen.push_back("atr " + (card ? hex(card->getAtr()) : std::string("none")));
  if (card) {
    seen.push_back("verify " + hex(card->sendAPDU(kVerify)));
    seen.push_back("echo " + hex(card->sendAPDU(kEcho)));
  }
  Bytes state;
  seen.push_back("state " + std::to_string(trevalon::classic::DevicePipe::InvokeTransmitRpc(reader, {13}, state)) +
                 " " + hex(state));
  return seen;
}

std::vector<std::string> pentaloqSession(PentaloqStack& stack) {
  std::vector<std::string> seen;
  if (!stack.connect()) return {"not connected"};
  const std::shared_ptr<trevalon::Reader>& reader = stack.reader;
  seen.push_back("serial " + reader->getSerial());
  seen.push_back("firmware " + reader->getFirmware());
  seen.push_back("hardware " + reader->getHardware());
  seen.push_back("battery " + std::to_string(reader->getBatteryLevel()));
  seen.push_back("atr " + hex(reader->getAtr()));
  seen.push_back("verify " + hex(reader->sendAPDU(kVerify)));
  seen.push_back("echo " + hex(reader->sendAPDU(kEcho)));
  return seen;
}

class SessionReplay : public ::testing::Test {
 protected:
  trevalon::Reader::StackOptions recording() {
    trevalon::Reader::StackOptions options;
    options.recordDirectory = folder.path();
    return options;
  }

  SettingsFixture settingsStore;
  TempDirectory folder;
};

TEST_F(SessionReplay, AKelvoSessionPlaysBackToTheSameAnswers) {
  KelvoReaderConfig recorded;
  recorded.battery = 37;
  recorded.usb = 1;
  recorded.settings[2] = 1;
  recorded.bonds = {{0, "workstation-1"}, {1, "laptop"}};
  recorded.cardAtr = Bytes{0x3B, 0x81, 0x80, 0x01, 0x80, 0x80};
  std::vector<std::string> original;
  {
    ReaderStack stack(recorded, recording());
    original = kelvoSession(stack);
  }
  ASSERT_THAT(original, ::testing::Contains("battery 37"));
  const std::string path = folder.path() + "/001a7dda7113.kelvo.session";
  const std::string written = fileText(path);
  EXPECT_THAT(written, HasSubstr("\"family\":\"kelvo\""));
  EXPECT_THAT(written, HasSubstr("\"link\":true"));
  EXPECT_THAT(written, HasSubstr("\"available\":true"));
  EXPECT_THAT(written, HasSubstr("\"request\":\"02050020008106\",\"blanked\":6")) << "VERIFY up to its length byte";
  EXPECT_THAT(written, Not(HasSubstr(hex({'1', '2', '3', '4', '5', '6'})))) << "the PIN";

  // Another reader, with another battery, cable and card, replays the recording.
  KelvoReaderConfig replaying;
  replaying.cardAtr = Bytes{0x3B, 0x00};
  replaying.replay = ReplayBook::load(path);
  ReaderStack stack(replaying);
  EXPECT_EQ(kelvoSession(stack), original);
}

TEST_F(SessionReplay, APentaloqSessionPlaysBackToTheSameAnswers) {
  PentaloqReaderConfig recorded;
  recorded.battery = 23;
  recorded.serial = "PQ0042";
  std::vector<std::string> original;
  {
    PentaloqStack stack(recorded, nullptr, recording());
    original = pentaloqSession(stack);
  }
  ASSERT_THAT(original, ::testing::Contains("battery 23"));
  const std::string path = folder.path() + "/5e0a1c000001.pentaloq.session";
  const std::string written = fileText(path);
  EXPECT_THAT(written, HasSubstr("\"family\":\"pentaloq\""));
  EXPECT_THAT(written, HasSubstr("\"request\":\"150b000020008106\",\"blanked\":7")) << "VERIFY and its CRC left out";
  EXPECT_THAT(written, Not(HasSubstr(hex({'1', '2', '3', '4', '5', '6'})))) << "the PIN";

  PentaloqReaderConfig replaying;
  replaying.cardAtr = Bytes{0x3B, 0x00};
  replaying.replay = ReplayBook::load(path);
  PentaloqStack stack(replaying, nullptr);
  EXPECT_EQ(pentaloqSession(stack), original);
}

TEST(ReplayBookTest, EqualRequestsAreAnsweredInRecordedOrderAndSecretsMatchByTheirLength) {
  std::shared_ptr<ReplayBook> book = ReplayBook::parse(
      "{\"recording\":1,\"family\":\"kelvo\",\"address\":\"001a7dda7113\",\"name\":\"Kelvo 5123456789\"}\n"
      "{\"ms\":1,\"request\":\"0d\",\"answer\":\"0001\",\"answer-ms\":2}\n"
      "{\"ms\":3,\"request\":\"a001\",\"blanked\":64,\"answer\":\"00\",\"answer-blanked\":64,\"answer-ms\":4}\n"
      "{\"ms\":5,\"request\":\"0d\",\"answer\":\"0002\",\"answer-ms\":6}\n"
      "{\"ms\":9,\"request\":\"02050020008106\",\"blanked\":6,\"answer\":\"0063c2\",\"answer-ms\":10}\n",
      "test");
  EXPECT_EQ(book->name(), "Kelvo 5123456789");
  EXPECT_EQ(book->size(), 3u) << "the key agreement is left to the replaying reader";
  EXPECT_EQ(book->answer({0x0d}), (Bytes{0x00, 0x01}));
  EXPECT_EQ(book->answer({0x0d}), (Bytes{0x00, 0x02}));
  EXPECT_EQ(book->answer({0x0d}), (Bytes{0x00, 0x02})) << "the last answer stays";
  EXPECT_EQ(book->answer({0x02, 0x05, 0x00, 0x20, 0x00, 0x81, 0x06, 9, 9, 9, 9, 9, 9}), (Bytes{0x00, 0x63, 0xc2}))
      << "any PIN of the recorded length";
  EXPECT_FALSE(book->answer({0x02, 0x05, 0x00, 0x20, 0x00, 0x81, 0x06, 9})) << "another length";
  EXPECT_FALSE(book->answer({0x05}));

  for (const char* broken : {"", "{\"ms\":1}\n", "{\"recording\":1}\n{\"request\":\"0g\",\"answer\":\"00\"}\n",
                             "{\"recording\":1}\nnot json\n", "{\"recording\":1}\n{\"ms\":1e999}\n"}) {
    EXPECT_THROW(ReplayBook::parse(broken, "test"), kelvo::simulator::ScenarioError) << broken;
  }
}

}  // namespace
