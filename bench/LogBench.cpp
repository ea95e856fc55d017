// SPDX-License-Identifier: Apache-2.0
// What the library log costs its callers, each figure the calling thread's CPU per call against an uncontended
// mutex lock and unlock measured in the same run: a line a sink takes, a scope trace no sink takes (the library's
// everyday case: the application's sink keeps what it shows, not traces), and a scope trace a sink takes.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>

#include "Floors.h"
#include "trevalon/common/Log.h"
#include "trevalon/common/ScopeTrace.h"

namespace {

using kelvo::bench::mutexFloorNs;
using kelvo::bench::reportAgainstFloor;
using kelvo::bench::threadCpuNs;

std::atomic<size_t> bytesSeen{0};

void countBytes(const std::string& line) { bytesSeen.fetch_add(line.size(), std::memory_order_relaxed); }

constexpr uint8_t kAllButTraces = 0xFF & ~static_cast<uint8_t>(trevalon::common::LogLevel::trace);

// One sink, taking the given levels, for the whole of one benchmark.
void installCountingSink(uint8_t levels) {
  trevalon::common::clearLogSinksForTesting();
  trevalon::common::addLogSink(levels, countBytes, "bench");
  trevalon::common::setThreadName("BENCH");
}

void quietlyTracedCall() { TREVALON_TRACE_QUIET(); }

void tracedCall() { TREVALON_TRACE(); }

void tracedCallWithArguments(int handle) { TREVALON_TRACE_ARGS("handle=" + std::to_string(handle)); }

template <typename Call>
void measureAgainstMutex(benchmark::State& state, Call call) {
  const double floor = mutexFloorNs();
  const int64_t cpuStart = threadCpuNs();
  for (auto _ : state) call();
  const double perCall = static_cast<double>(threadCpuNs() - cpuStart) / static_cast<double>(state.iterations());
  reportAgainstFloor(state, perCall, floor);
  benchmark::DoNotOptimize(bytesSeen.load());
}

void BM_LogLineIntoSink(benchmark::State& state) {
  installCountingSink(0xFF);
  measureAgainstMutex(state, [] { TREVALON_LOG(info, "transmit %zu bytes to %s", size_t{40}, "001a7dda7113"); });
}
BENCHMARK(BM_LogLineIntoSink);

// The log's own part of the line above: the message already formatted, as a caller that logs a fixed text has it.
void BM_FormattedLineIntoSink(benchmark::State& state) {
  installCountingSink(0xFF);
  const std::string message = "transmit 40 bytes to 001a7dda7113";
  measureAgainstMutex(
      state, [&message] { trevalon::common::logLine(trevalon::common::LogLevel::info, message, 42, __FILE__); });
}
BENCHMARK(BM_FormattedLineIntoSink);

void BM_ScopeTraceNoSinkTakes(benchmark::State& state) {
  installCountingSink(kAllButTraces);
  measureAgainstMutex(state, [] { quietlyTracedCall(); });
}
BENCHMARK(BM_ScopeTraceNoSinkTakes);

void BM_ScopeTraceWithArgumentsNoSinkTakes(benchmark::State& state) {
  installCountingSink(kAllButTraces);
  int handle = 0;
  measureAgainstMutex(state, [&handle] { tracedCallWithArguments(++handle); });
}
BENCHMARK(BM_ScopeTraceWithArgumentsNoSinkTakes);

void BM_ScopeTraceIntoSink(benchmark::State& state) {
  installCountingSink(0xFF);
  measureAgainstMutex(state, [] { tracedCall(); });
}
BENCHMARK(BM_ScopeTraceIntoSink);

void BM_FormatMessage(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(trevalon::common::formatMessage("Invalid padding size %i", 17));
  }
}
BENCHMARK(BM_FormatMessage);

}  // namespace
