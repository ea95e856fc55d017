// SPDX-License-Identifier: Apache-2.0
#pragma once
// How many lines about one kind of trouble a peer may cause. A reader that sends the same malformed message
// thousands of times must not fill the log: the first few are written, the next one says that the rest are not,
// and a new connection starts counting again.
//   const LogQuota::Verdict verdict = quota.take(kind);
//   if (verdict != LogQuota::Verdict::silent) TREVALON_LOG(warning, "odd message%s", LogQuota::ending(verdict));

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

namespace trevalon::common {

class LogQuota {
 public:
  enum class Verdict {
    write,      // within the quota
    writeLast,  // the last line for this kind: the line should say that further ones are left out
    silent,     // over the quota
  };

  static constexpr size_t kDefaultLinesPerKind = 3;

  explicit LogQuota(size_t linesPerKind = kDefaultLinesPerKind);

  Verdict take(uint32_t kind);
  // What a line ends with: nothing, or the note that further lines of its kind are left out.
  static const char* ending(Verdict verdict);
  // Every kind may be written again, e.g. when the peer connects anew.
  void reset();

 private:
  const size_t linesPerKind;
  std::mutex lock;
  std::map<uint32_t, size_t> written;
};

}  // namespace trevalon::common
