// SPDX-License-Identifier: Apache-2.0
#include "trevalon/common/LogQuota.h"

namespace trevalon::common {

LogQuota::LogQuota(size_t linesPerKind) : linesPerKind(linesPerKind == 0 ? 1 : linesPerKind) {}

LogQuota::Verdict LogQuota::take(uint32_t kind) {
  std::lock_guard<std::mutex> guard(lock);
  size_t& count = written[kind];
  if (count >= linesPerKind) return Verdict::silent;
  ++count;
  return count == linesPerKind ? Verdict::writeLast : Verdict::write;
}

const char* LogQuota::ending(Verdict verdict) {
  return verdict == Verdict::writeLast ? " (further ones of this kind are left out of the log)" : "";
}

void LogQuota::reset() {
  std::lock_guard<std::mutex> guard(lock);
  written.clear();
}

}  // namespace trevalon::common
