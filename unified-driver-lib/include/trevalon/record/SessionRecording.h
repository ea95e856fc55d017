// SPDX-License-Identifier: Apache-2.0
#pragma once
// A reader session written down as it happens, above the link encryption, so that a user's bug report can be
// played back by the emulator as a reader of its own. One JSON object per line:
//   {"recording":1,"family":"kelvo","address":"001a7dda7113","name":"Kelvo 5123456789"}   (first line)
//   {"ms":12,"link":true}                      the link came up or went down
//   {"ms":13,"available":true}                 the reader became usable (its link encrypted) or stopped being
//   {"ms":20,"request":"0d","answer":"00...","answer-ms":25}
//   {"ms":30,"request":"020500200080","blanked":8,"answer":"009000","answer-ms":41}
//   {"ms":50,"notification":1,"data":"01"}     an unsolicited notification, by its id
//   {"ms":60,"indicate":1,"data":""}           a command the host sent without an answer
// Times are milliseconds since the recording began. A request that carries a secret (a PIN, a key) is cut
// after the bytes that say what it is, and "blanked" says how many bytes were left out; an answer that carries
// one keeps its status byte only ("answer-blanked"). The file is the user's own (mode 0600), appended to.
// Every call may come from any thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace trevalon::record {

class SessionRecording {
 public:
  // Creates or appends to `directory`/<address>.<family>.session; empty (and logged) when it cannot.
  static std::shared_ptr<SessionRecording> open(const std::string& directory, const std::string& family,
                                                const std::string& address, const std::string& name);
  ~SessionRecording();
  SessionRecording(const SessionRecording&) = delete;
  SessionRecording& operator=(const SessionRecording&) = delete;

  const std::string& path() const { return filePath; }

  using Clock = std::chrono::steady_clock;
  void link(bool up);
  void available(bool available);
  // `keptRequest` bytes of the request are written, the rest counted as blanked; likewise `keptAnswer`.
  void exchange(const std::vector<uint8_t>& request, size_t keptRequest, const std::vector<uint8_t>& answer,
                size_t keptAnswer, Clock::time_point sent, Clock::time_point answered);
  void notification(uint8_t id, const std::vector<uint8_t>& data);
  void indication(uint8_t command, const std::vector<uint8_t>& data);

  static std::string hex(const std::vector<uint8_t>& bytes, size_t count);

 private:
  SessionRecording(int fd, std::string path);
  int64_t since(Clock::time_point moment) const;
  void write(const std::string& line);

  std::mutex lock;
  const int fd;
  const std::string filePath;
  const Clock::time_point start;
};

}  // namespace trevalon::record
