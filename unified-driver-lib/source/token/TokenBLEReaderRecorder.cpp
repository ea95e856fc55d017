// SPDX-License-Identifier: Apache-2.0
#include "trevalon/token/TokenBLEReaderRecorder.h"

#include <algorithm>

#include "trevalon/token/TokenFunctions.h"

namespace trevalon::token {
namespace {

// The frame's function and length, then CLA INS P1 P2 and the command's length byte.
constexpr size_t kFrameHeader = 3;
constexpr size_t kApduHeader = kFrameHeader + 5;

bool carriesPin(uint8_t instruction) {
  // VERIFY, CHANGE REFERENCE DATA, RESET RETRY COUNTER.
  return instruction == 0x20 || instruction == 0x24 || instruction == 0x2C;
}

}  // namespace

TokenBLEReaderRecorder::TokenBLEReaderRecorder(std::shared_ptr<record::SessionRecording> recording)
    : recording(std::move(recording)) {}

size_t TokenBLEReaderRecorder::secretFreeLength(const std::vector<uint8_t>& request) {
  // The key set-up carries the short key; it normally runs below this layer, but never into the file.
  if (!request.empty() && request[0] == TokenFunctions::kSyncronize) return std::min(request.size(), kFrameHeader);
  if (request.size() > kFrameHeader + 1 && request[0] == TokenFunctions::kSendApdu &&
      carriesPin(request[kFrameHeader + 1])) {
    return std::min(request.size(), kApduHeader);
  }
  return request.size();
}

std::string TokenBLEReaderRecorder::getAddress() {
  auto lower = getMaster();
  return lower ? lower->getAddress() : std::string();
}

std::string TokenBLEReaderRecorder::getId() {
  auto lower = getMaster();
  return lower ? lower->getId() : std::string();
}

bool TokenBLEReaderRecorder::isConnected() {
  auto lower = getMaster();
  return lower && lower->isConnected();
}

bool TokenBLEReaderRecorder::isAvailable() {
  auto lower = getMaster();
  return lower && lower->isAvailable();
}

bool TokenBLEReaderRecorder::isPaired() {
  auto lower = getMaster();
  return lower && lower->isPaired();
}

bool TokenBLEReaderRecorder::setPaired(bool paired) {
  auto lower = getMaster();
  return lower && lower->setPaired(paired);
}

std::vector<uint8_t> TokenBLEReaderRecorder::transmitRaw(std::vector<uint8_t> request, bool encrypt) {
  auto lower = getMaster();
  if (!lower) return {};
  const record::SessionRecording::Clock::time_point sent = record::SessionRecording::Clock::now();
  std::vector<uint8_t> answer = lower->transmitRaw(request, encrypt);
  recording->exchange(request, secretFreeLength(request), answer, answer.size(), sent,
                      record::SessionRecording::Clock::now());
  return answer;
}

void TokenBLEReaderRecorder::onAvailableChanged(bool available) {
  recording->available(available);
  notifyObservers(&TokenBLEReaderObserver::onAvailableChanged, available);
}

void TokenBLEReaderRecorder::onConnectedChanged(bool connected) {
  recording->link(connected);
  notifyObservers(&TokenBLEReaderObserver::onConnectedChanged, connected);
}

std::vector<uint8_t> TokenBLEReaderRecorder::onKeyRequested() { return requestKey(); }

}  // namespace trevalon::token
