// SPDX-License-Identifier: Apache-2.0
#pragma once
// One ScopeTrace per traced method call: an enabled trace writes ">>" on entry and "<<" on exit and indents
// everything logged in between; a disabled one writes a single "<>" line on exit.
// While no sink takes trace lines a trace costs one relaxed load: no clock read, no text, no lock.

#include <chrono>
#include <memory>
#include <string>

#include "trevalon/common/Log.h"

namespace trevalon::common {

class ScopeTrace {
 public:
  // The form the macros use: `name` outlives the trace (a function-local static). Nothing is written until
  // begin() is called, which the macros do only when the trace is active().
  ScopeTrace(bool enabled, const std::string& name, int line, const char* file)
      : enabled(enabled), isActive(logLevelWanted(LogLevel::trace)), name(&name), line(line), file(file) {}
  // A self-contained trace that begins at once, when a sink takes trace lines.
  ScopeTrace(bool enabled, std::string name, const std::string& arguments, int line, const char* file);
  ScopeTrace(const ScopeTrace&) = delete;
  ScopeTrace& operator=(const ScopeTrace&) = delete;
  ~ScopeTrace() {
    if (progress) finish();
  }

  // Whether a sink took trace lines when the trace was made; the arguments are only worth building then.
  bool active() const { return isActive; }
  void begin(const std::string& arguments);

  void setResult(std::string result);

  // "2.5min", "500ms", ...: the elapsed part of the exit line.
  static std::string formatElapsed(double seconds);

  // The fully qualified method name out of a compiler function signature, without return type,
  // parameters and template arguments: "trevalon::common::BlockingQueue::stop".
  static std::string qualifiedName(const char* prettyFunction);

 private:
  // What a begun trace keeps until its exit line; nothing of it exists for a trace nobody takes.
  struct Progress {
    std::string ownName;
    std::chrono::steady_clock::time_point started;
    std::string arguments;
    std::string result;
    bool hasResult = false;
  };

  void finish();

  const bool enabled;
  const bool isActive;
  const std::string* name;
  const int line;
  const char* const file;
  std::unique_ptr<Progress> progress;
};

}  // namespace trevalon::common

#define TREVALON_TRACE_IMPL(enabled, arguments)                                                                     \
  static const std::string trevalonTraceName_ = ::trevalon::common::ScopeTrace::qualifiedName(__PRETTY_FUNCTION__); \
  ::trevalon::common::ScopeTrace scopeTrace(enabled, trevalonTraceName_, __LINE__, __FILE__);                       \
  if (scopeTrace.active()) scopeTrace.begin(arguments)

// At the top of a library method; the trace is reachable as `scopeTrace` (for setResult). The arguments text is
// only built when a sink takes trace lines.
#define TREVALON_TRACE() TREVALON_TRACE_IMPL(true, std::string())
#define TREVALON_TRACE_ARGS(arguments) TREVALON_TRACE_IMPL(true, arguments)
// For the frequently called methods whose entry line would drown the log.
#define TREVALON_TRACE_QUIET() TREVALON_TRACE_IMPL(false, std::string())
