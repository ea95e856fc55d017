// SPDX-License-Identifier: Apache-2.0
#pragma once
// Writes what passes between the reader functions and the link encryption into a session recording: every
// request with its answer, the notifications, the commands sent without an answer, and the link and
// availability changes. It changes nothing on the way. PINs and keys stay out of the file (secretFreeLength).

#include <memory>
#include <string>
#include <vector>

#include "trevalon/common/Translator.h"
#include "trevalon/kelvo/KelvoBLEReader.h"
#include "trevalon/record/SessionRecording.h"

namespace trevalon::kelvo {

class KelvoBLEReaderRecorder : public common::Translator<KelvoBLEReader, KelvoBLEReader> {
 public:
  explicit KelvoBLEReaderRecorder(std::shared_ptr<record::SessionRecording> recording);

  // How many leading bytes of a request may be written: the whole request, or, for one carrying a PIN or a
  // key (SetPin, the key agreements, a smart-card VERIFY, CHANGE REFERENCE DATA or RESET RETRY COUNTER), the
  // bytes that say what it is.
  static size_t secretFreeLength(const std::vector<uint8_t>& request);
  // The same for the answer to `request`: a key agreement's answer keeps its status only.
  static size_t secretFreeAnswerLength(const std::vector<uint8_t>& request, const std::vector<uint8_t>& answer);

  uint8_t getActiveEncryption() override;
  bool setActiveEncryption(uint8_t value) override;
  std::string getAddress() override;
  std::string getId() override;
  bool isConnected() override;
  bool isAvailable() override;
  bool isPaired() override;
  bool setPaired(bool paired) override;
  bool indicate(uint8_t command, std::vector<uint8_t> data) override;
  bool stateQuery() override;
  std::vector<uint8_t> transmitRaw(std::vector<uint8_t> request, bool recover) override;
  void dropAnswersInFlight() override;
  uint64_t updateMtu(uint64_t size) override;
  using KelvoBLEReader::updateMtu;

  void onActiveEncryptionChanged(uint8_t state) override;
  void onConnectedChanged(bool connected) override;
  void onAvailableChanged(bool available) override;
  void onPairedChanged(bool paired) override;
  void notified(uint8_t id, std::vector<uint8_t> data) override;
  void onEvent(uint32_t value) override;

 private:
  const std::shared_ptr<record::SessionRecording> recording;
};

}  // namespace trevalon::kelvo
