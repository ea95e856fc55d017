// SPDX-License-Identifier: Apache-2.0
#pragma once
// The floors the benchmarks are read against, measured in the same run as the figure: on a loaded machine an
// absolute time says little, its ratio to a floor measured beside it says how much of it is our own.

#include <benchmark/benchmark.h>

#include <cstdint>

namespace kelvo::bench {

// An uncontended std::mutex lock and unlock in a process with threads, in nanoseconds.
double mutexFloorNs();

// AES-256-CCM encryption and decryption of a 16-byte message with a 13-byte nonce and an 8-byte tag, the cipher
// context set up once (as a link's session keeps it), in nanoseconds.
double ccmFloorNs();

// CPU time the calling thread has used, in nanoseconds.
int64_t threadCpuNs();
// CPU time the whole process has used, in nanoseconds.
int64_t processCpuNs();

// Reports `figureNs` per iteration as `figure_ns`, the floor as `floor_ns` and their quotient as `ratio_to_floor`.
void reportAgainstFloor(benchmark::State& state, double figureNs, double floorNs);

}  // namespace kelvo::bench
