// SPDX-License-Identifier: Apache-2.0
#include "trevalon/common/Log.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <vector>

namespace trevalon::common {

namespace detail {
std::atomic<uint8_t> wantedLogLevels{0};
}  // namespace detail

namespace {

constexpr size_t kThreadNameWidth = 9;
constexpr size_t kFormatBufferSize = 256;
// Room for "YYYY-MM-DD HH:MM:SS" and for whatever a year out of range would make of it.
constexpr size_t kSecondsStampSize = 72;

struct SinkEntry {
  uint8_t levelMask;
  LogSink sink;
};

// Process-wide state, created on first use and never destroyed so that threads still running at exit can log.
struct LogState {
  std::mutex sinkLock;
  std::vector<SinkEntry> sinks;
  LogClock clock;
};

LogState& state() {
  static LogState* instance = new LogState();
  return *instance;
}

// Names and depths held by living threads, for the test that checks they end with their threads.
std::atomic<long> liveThreadEntries{0};

// Whether a test clock is set; the everyday line reads the system clock without taking a lock.
std::atomic<bool> testClockSet{false};

uint32_t kernelThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

// What the log keeps of one thread. It lives and dies with the thread, so nothing is looked up under a lock and
// nothing outlives the thread (a driver may start many threads in its life).
struct ThreadRecord {
  // Only the thread's own record counts its entries and marks the thread's end; a stand-in made for a line written
  // after the thread's record went does neither.
  explicit ThreadRecord(bool threadsOwn = false) : threadsOwn(threadsOwn) {}
  const bool threadsOwn;
  uint32_t id = kernelThreadId();
  std::string name;
  // The name as the line shows it: cut or padded to kThreadNameWidth.
  char shownName[kThreadNameWidth] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  int32_t depth = 0;
  // The line being written, kept so that a line costs no allocation once the thread has written a long one.
  std::string line;
  // The local-time text of the last whole second a line was stamped with; localtime_r is the dearest step of a
  // line and most lines fall into the second of the line before.
  std::time_t stampedSecond = -1;
  char secondsStamp[kSecondsStampSize] = {};
  size_t secondsStampLength = 0;
  // The source file of the last line and its base name.
  const char* lastFile = nullptr;
  const char* lastBase = nullptr;
  size_t lastBaseLength = 0;

  ~ThreadRecord();
  void setName(const std::string& value) {
    if (threadsOwn && name.empty() && !value.empty()) ++liveThreadEntries;
    if (threadsOwn && !name.empty() && value.empty()) --liveThreadEntries;
    name = value;
    showName();
  }
  void showName() {
    const size_t shown = std::min(name.size(), kThreadNameWidth);
    std::memset(shownName, ' ', kThreadNameWidth);
    std::memcpy(shownName, name.data(), shown);
    if (name.size() > kThreadNameWidth) shownName[kThreadNameWidth - 1] = '~';
  }
  void raise() {
    if (depth++ == 0) ++liveThreadEntries;
  }
  void lower() {
    if (depth > 0 && --depth == 0) --liveThreadEntries;
  }
};

// Set once the thread's record has been destroyed: what the thread still logs from later thread-exit code must not
// touch it.
thread_local bool threadRecordGone = false;

ThreadRecord::~ThreadRecord() {
  if (!threadsOwn) return;
  threadRecordGone = true;
  setName(std::string());
  if (depth > 0) --liveThreadEntries;
}

ThreadRecord* threadRecord() {
  if (threadRecordGone) return nullptr;
  thread_local ThreadRecord record(true);
  return &record;
}

const char* fileBaseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const char* backslash = std::strrchr(slash != nullptr ? slash : path, '\\');
  if (backslash != nullptr) return backslash + 1;
  return slash != nullptr ? slash + 1 : path;
}

// Writes `value` as decimal digits, at least `width` of them, and returns the end.
char* putDigits(char* at, unsigned long long value, int width) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  for (int pad = n; pad < width; ++pad) *at++ = '0';
  while (n > 0) *at++ = digits[--n];
  return at;
}

char* putHex32(char* at, uint32_t value) {
  static const char kHex[] = "0123456789abcdef";
  for (int shift = 28; shift >= 0; shift -= 4) *at++ = kHex[(value >> shift) & 0xF];
  return at;
}

char* putText(char* at, const char* text, size_t length) {
  std::memcpy(at, text, length);
  return at + length;
}

size_t formatSecondsStamp(std::time_t seconds, char (&stamp)[kSecondsStampSize]) {
  std::tm local{};
  localtime_r(&seconds, &local);
  const int length = std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                                   local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return length > 0 ? std::min(static_cast<size_t>(length), sizeof stamp - 1) : 0;
}

// The line as every sink gets it:
// "YYYY-MM-DD HH:MM:SS.uuuuuu [0xTTTTTTTT:NAME_____] LEVEL___<depth> message @ file:line\n", in local time.
// A test clock bypasses the cache of the seconds' text: a test may change the time zone.
void buildLine(std::string& out, std::chrono::system_clock::time_point now, bool cacheable, ThreadRecord& thread,
               const char* levelText, const std::string& message, int line, const char* file) {
  const auto sinceEpoch = now.time_since_epoch();
  const std::time_t seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch).count();
  long long micros = std::chrono::duration_cast<std::chrono::microseconds>(sinceEpoch).count() % 1000000;
  if (micros < 0) micros += 1000000;
  if (!cacheable || thread.stampedSecond != seconds) {
    thread.secondsStampLength = formatSecondsStamp(seconds, thread.secondsStamp);
    thread.stampedSecond = cacheable ? seconds : -1;
  }
  const char* base = nullptr;
  size_t baseLength = 0;
  if (line >= 1 && file != nullptr) {
    // __FILE__ is one constant per source file, and a thread's lines mostly come from the file of its last line.
    if (file != thread.lastFile) {
      thread.lastFile = file;
      thread.lastBase = fileBaseName(file);
      thread.lastBaseLength = std::strlen(thread.lastBase);
    }
    base = thread.lastBase;
    baseLength = thread.lastBaseLength;
  }
  const size_t indent = static_cast<size_t>(std::max(thread.depth, 0)) * 2;
  constexpr size_t kFixedPart = 1 + 6 + 4 + 8 + 1 + kThreadNameWidth + 2 + 8 + 1 + 3 + 1 + 20 + 1;
  out.resize(thread.secondsStampLength + kFixedPart + indent + message.size() + baseLength);

  char* at = out.data();
  at = putText(at, thread.secondsStamp, thread.secondsStampLength);
  *at++ = '.';
  at = putDigits(at, static_cast<unsigned long long>(micros), 6);
  at = putText(at, " [0x", 4);
  at = putHex32(at, thread.id);
  *at++ = ':';
  at = putText(at, thread.shownName, kThreadNameWidth);
  at = putText(at, "] ", 2);
  at = putText(at, levelText, 8);
  std::memset(at, ' ', indent + 1);
  at += indent + 1;
  at = putText(at, message.data(), message.size());
  if (base != nullptr) {
    at = putText(at, " @ ", 3);
    at = putText(at, base, baseLength);
    *at++ = ':';
    at = putDigits(at, static_cast<unsigned long long>(line), 1);
  }
  *at++ = '\n';
  out.resize(static_cast<size_t>(at - out.data()));
}

void updateWantedLevels(const LogState& s) {
  uint8_t wanted = 0;
  for (const SinkEntry& entry : s.sinks) wanted |= entry.levelMask;
  detail::wantedLogLevels.store(wanted, std::memory_order_relaxed);
}

}  // namespace

std::string withoutTimeStamp(const std::string& line) {
  // "YYYY-MM-DD HH:MM:SS.uuuuuu " as buildLine writes it.
  constexpr size_t kLength = 27;
  const bool stamped = line.size() > kLength && line[4] == '-' && line[7] == '-' && line[10] == ' ' &&
                       line[13] == ':' && line[16] == ':' && line[19] == '.' && line[kLength - 1] == ' ';
  return stamped ? line.substr(kLength) : line;
}

const char* logLevelText(LogLevel level) {
  switch (level) {
    case LogLevel::trace:
      return "trace   ";
    case LogLevel::debug:
      return "debug   ";
    case LogLevel::info:
      return "Info    ";
    case LogLevel::notice:
      return "Notice  ";
    case LogLevel::warning:
      return "Warning ";
    case LogLevel::error:
      return "ERROR   ";
    case LogLevel::critical:
      return "CRITICAL";
    case LogLevel::fatal:
      return "FATAL!!!";
  }
  return "";
}

void logLine(LogLevel level, const std::string& message, int line, const char* file) {
  // Nobody listens: no clock read, no formatting, no lock.
  if (!logLevelWanted(level)) return;
  const char* levelText = logLevelText(level);
  if (*levelText == '\0') return;

  LogState& s = state();
  std::chrono::system_clock::time_point now;
  const bool testClock = testClockSet.load(std::memory_order_acquire);
  if (testClock) {
    std::lock_guard<std::mutex> guard(s.sinkLock);
    now = s.clock ? s.clock() : std::chrono::system_clock::now();
  } else {
    now = std::chrono::system_clock::now();
  }

  ThreadRecord* record = threadRecord();
  std::optional<ThreadRecord> standIn;
  ThreadRecord& thread = record != nullptr ? *record : standIn.emplace();
  std::string& out = thread.line;
  buildLine(out, now, !testClock, thread, levelText, message, line, file);

  // Sinks are called under the lock, in registration order, so lines of different threads never interleave.
  std::lock_guard<std::mutex> guard(s.sinkLock);
  for (const SinkEntry& entry : s.sinks) {
    if ((entry.levelMask & static_cast<uint8_t>(level)) != 0) entry.sink(out);
  }
}

std::string logMessage(LogLevel level, std::string message, int line, const char* file, const char* /*function*/) {
  logLine(level, message, line, file);
  return message;
}

std::string formatMessage(const char* format, ...) {
  char buffer[kFormatBufferSize];
  va_list args;
  va_start(args, format);
  const int needed = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (needed < 0 || static_cast<size_t>(needed) >= sizeof buffer) {
    return "Not enought space to write into buffer";
  }
  return std::string(buffer, static_cast<size_t>(needed));
}

void addLogSink(uint8_t levelMask, LogSink sink, const std::string& /*name*/) {
  LogState& s = state();
  std::lock_guard<std::mutex> guard(s.sinkLock);
  s.sinks.push_back(SinkEntry{levelMask, std::move(sink)});
  updateWantedLevels(s);
}

void setThreadName(const std::string& name) {
  if (ThreadRecord* record = threadRecord()) record->setName(name);
  // The kernel keeps at most 15 characters.
  ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

std::string threadName() {
  const ThreadRecord* record = threadRecord();
  return record != nullptr ? record->name : std::string();
}

void raiseThreadDepth() {
  if (ThreadRecord* record = threadRecord()) record->raise();
}

void lowerThreadDepth() {
  if (ThreadRecord* record = threadRecord()) record->lower();
}

size_t threadEntriesForTesting() { return static_cast<size_t>(liveThreadEntries.load()); }

void setLogClockForTesting(LogClock clock) {
  LogState& s = state();
  std::lock_guard<std::mutex> guard(s.sinkLock);
  s.clock = std::move(clock);
  testClockSet.store(static_cast<bool>(s.clock), std::memory_order_release);
}

void clearLogSinksForTesting() {
  LogState& s = state();
  std::lock_guard<std::mutex> guard(s.sinkLock);
  s.sinks.clear();
  updateWantedLevels(s);
}

}  // namespace trevalon::common
