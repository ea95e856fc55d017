// SPDX-License-Identifier: Apache-2.0
#include "trevalon/kelvo/KelvoBLEReaderRecorder.h"

namespace trevalon::kelvo {
namespace {

constexpr uint8_t kSCard = 2;
constexpr uint8_t kSCardApdu = 5;
constexpr uint8_t kSetPin = 24;
// What says what a card command is: the method, the kind, then CLA INS P1 P2 and the length byte.
constexpr size_t kApduHeader = 2 + 5;

bool carriesPin(uint8_t instruction) {
  // VERIFY, CHANGE REFERENCE DATA, RESET RETRY COUNTER.
  return instruction == 0x20 || instruction == 0x24 || instruction == 0x2C;
}

bool isKeyAgreement(uint8_t method) {
  return method == KelvoBLEReader::kExchangeKey || method == KelvoBLEReader::kExchangeSessionKey;
}

}  // namespace

KelvoBLEReaderRecorder::KelvoBLEReaderRecorder(std::shared_ptr<record::SessionRecording> recording)
    : recording(std::move(recording)) {}

size_t KelvoBLEReaderRecorder::secretFreeLength(const std::vector<uint8_t>& request) {
  if (request.empty()) return 0;
  const uint8_t method = request[0];
  if (method == kSetPin || isKeyAgreement(method)) return 1;
  if (method == kSCard && request.size() > 3 && request[1] == kSCardApdu && carriesPin(request[3])) {
    return std::min(request.size(), kApduHeader);
  }
  return request.size();
}

size_t KelvoBLEReaderRecorder::secretFreeAnswerLength(const std::vector<uint8_t>& request,
                                                      const std::vector<uint8_t>& answer) {
  if (!request.empty() && isKeyAgreement(request[0])) return std::min<size_t>(answer.size(), 1);
  return answer.size();
}

uint8_t KelvoBLEReaderRecorder::getActiveEncryption() {
  auto lower = getMaster();
  return lower ? lower->getActiveEncryption() : KelvoBLEReader::getActiveEncryption();
}

bool KelvoBLEReaderRecorder::setActiveEncryption(uint8_t value) {
  auto lower = getMaster();
  return lower && lower->setActiveEncryption(value);
}

std::string KelvoBLEReaderRecorder::getAddress() {
  auto lower = getMaster();
  return lower ? lower->getAddress() : std::string();
}

std::string KelvoBLEReaderRecorder::getId() {
  auto lower = getMaster();
  return lower ? lower->getId() : std::string();
}

bool KelvoBLEReaderRecorder::isConnected() {
  auto lower = getMaster();
  return lower && lower->isConnected();
}

bool KelvoBLEReaderRecorder::isAvailable() {
  auto lower = getMaster();
  return lower && lower->isAvailable();
}

bool KelvoBLEReaderRecorder::isPaired() {
  auto lower = getMaster();
  return lower && lower->isPaired();
}

bool KelvoBLEReaderRecorder::setPaired(bool paired) {
  auto lower = getMaster();
  return lower && lower->setPaired(paired);
}

bool KelvoBLEReaderRecorder::indicate(uint8_t command, std::vector<uint8_t> data) {
  auto lower = getMaster();
  recording->indication(command, data);
  return lower && lower->indicate(command, std::move(data));
}

bool KelvoBLEReaderRecorder::stateQuery() {
  auto lower = getMaster();
  return lower && lower->stateQuery();
}

std::vector<uint8_t> KelvoBLEReaderRecorder::transmitRaw(std::vector<uint8_t> request, bool recover) {
  auto lower = getMaster();
  if (!lower) return {};
  const record::SessionRecording::Clock::time_point sent = record::SessionRecording::Clock::now();
  std::vector<uint8_t> answer = lower->transmitRaw(request, recover);
  recording->exchange(request, secretFreeLength(request), answer, secretFreeAnswerLength(request, answer), sent,
                      record::SessionRecording::Clock::now());
  return answer;
}

void KelvoBLEReaderRecorder::dropAnswersInFlight() {
  if (auto lower = getMaster()) lower->dropAnswersInFlight();
}

uint64_t KelvoBLEReaderRecorder::updateMtu(uint64_t size) {
  auto lower = getMaster();
  return lower ? lower->updateMtu(size) : 0;
}

void KelvoBLEReaderRecorder::onActiveEncryptionChanged(uint8_t state) {
  notifyObservers(&KelvoBLEReaderObserver::onActiveEncryptionChanged, state);
}

void KelvoBLEReaderRecorder::onConnectedChanged(bool connected) {
  recording->link(connected);
  notifyObservers(&KelvoBLEReaderObserver::onConnectedChanged, connected);
}

void KelvoBLEReaderRecorder::onAvailableChanged(bool available) {
  recording->available(available);
  notifyObservers(&KelvoBLEReaderObserver::onAvailableChanged, available);
}

void KelvoBLEReaderRecorder::onPairedChanged(bool paired) {
  notifyObservers(&KelvoBLEReaderObserver::onPairedChanged, paired);
}

void KelvoBLEReaderRecorder::notified(uint8_t id, std::vector<uint8_t> data) {
  recording->notification(id, data);
  notifyObservers(&KelvoBLEReaderObserver::notified, id, data);
}

void KelvoBLEReaderRecorder::onEvent(uint32_t value) { notifyObservers(&KelvoBLEReaderObserver::onEvent, value); }

}  // namespace trevalon::kelvo
