// SPDX-License-Identifier: Apache-2.0
#pragma once
// A recorded reader session (the library's session recording) as an emulated reader answers from it: each
// request the host sends is looked up among the recorded ones and given the answer recorded for it. Requests
// repeat (a host polls), so equal requests are answered in the order they were recorded, and the last answer
// stays once the recorded ones are used up. A request recorded with its secret left out (a PIN) matches any
// request that starts with the recorded bytes and has the recorded length. Exchanges whose answer was left
// out (the key agreements) are not in the book: the emulator agrees keys of its own. Thread-safe.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::simulator {

class ReplayBook {
 public:
  struct Exchange {
    std::vector<uint8_t> request;  // the recorded bytes
    size_t blanked = 0;            // how many bytes followed them and were left out
    std::vector<uint8_t> answer;
  };

  // Throws ScenarioError naming the file and line of what cannot be read.
  static std::shared_ptr<ReplayBook> load(const std::string& path);
  static std::shared_ptr<ReplayBook> parse(const std::string& text, const std::string& where);

  const std::string& family() const { return recordedFamily; }
  const std::string& address() const { return recordedAddress; }
  const std::string& name() const { return recordedName; }
  size_t size() const { return exchanges.size(); }

  std::optional<std::vector<uint8_t>> answer(const std::vector<uint8_t>& request);

 private:
  static bool matches(const Exchange& exchange, const std::vector<uint8_t>& request);

  std::string recordedFamily;
  std::string recordedAddress;
  std::string recordedName;
  std::vector<Exchange> exchanges;
  std::mutex lock;
  std::vector<bool> used;  // under lock
};

}  // namespace kelvo::simulator
