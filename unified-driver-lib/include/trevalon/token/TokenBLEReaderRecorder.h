// SPDX-License-Identifier: Apache-2.0
#pragma once
// Writes what passes between the Pentaloq reader functions and the link encryption into a session recording:
// every request frame with its answer frame, and the link and availability changes. It changes nothing on the
// way. A PIN in a card command and the short key stay out of the file (secretFreeLength).

#include <memory>
#include <string>
#include <vector>

#include "trevalon/common/Translator.h"
#include "trevalon/record/SessionRecording.h"
#include "trevalon/token/TokenBLEReader.h"

namespace trevalon::token {

class TokenBLEReaderRecorder : public common::Translator<TokenBLEReader, TokenBLEReader> {
 public:
  explicit TokenBLEReaderRecorder(std::shared_ptr<record::SessionRecording> recording);

  // How many leading bytes of a request frame may be written: all, or for a card command carrying a PIN
  // (VERIFY, CHANGE REFERENCE DATA, RESET RETRY COUNTER) the frame header and the command's header, and for
  // the key set-up the frame header.
  static size_t secretFreeLength(const std::vector<uint8_t>& request);

  std::string getAddress() override;
  std::string getId() override;
  bool isConnected() override;
  bool isAvailable() override;
  bool isPaired() override;
  bool setPaired(bool paired) override;
  std::vector<uint8_t> transmitRaw(std::vector<uint8_t> request, bool encrypt) override;

  void onAvailableChanged(bool available) override;
  void onConnectedChanged(bool connected) override;
  std::vector<uint8_t> onKeyRequested() override;

 private:
  const std::shared_ptr<record::SessionRecording> recording;
};

}  // namespace trevalon::token
