// SPDX-License-Identifier: Apache-2.0
#include "Floors.h"

#include <openssl/evp.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kelvo::bench {
namespace {

constexpr int kRounds = 5;

// The best of a few rounds: the floor is what the machine can do, not what a busy moment let it do.
template <typename Step>
double bestNsPerStep(int steps, Step step) {
  double best = 0;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < steps; ++i) step();
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    const double perStep = ns / steps;
    best = round == 0 ? perStep : std::min(best, perStep);
  }
  return best;
}

int64_t clockNs(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

struct CcmContext {
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CCM", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::array<unsigned char, 32> key{};
  std::array<unsigned char, 13> nonce{};
  std::array<unsigned char, 16> plain{};
  std::array<unsigned char, 16> sealed{};
  std::array<unsigned char, 16> opened{};
  std::array<unsigned char, 8> tag{};

  CcmContext() {
    if (cipher == nullptr || ctx == nullptr) throw std::runtime_error("AES-256-CCM is not available");
  }
  ~CcmContext() {
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
  }
  CcmContext(const CcmContext&) = delete;
  CcmContext& operator=(const CcmContext&) = delete;

  void run(int encrypt, const unsigned char* in, unsigned char* out) {
    int length = 0;
    EVP_CipherInit_ex(ctx, cipher, nullptr, nullptr, nullptr, encrypt);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(nonce.size()), nullptr);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(tag.size()), encrypt != 0 ? nullptr : tag.data());
    EVP_CipherInit_ex(ctx, nullptr, nullptr, key.data(), nonce.data(), encrypt);
    EVP_CipherUpdate(ctx, nullptr, &length, nullptr, static_cast<int>(plain.size()));
    EVP_CipherUpdate(ctx, out, &length, in, static_cast<int>(plain.size()));
    if (encrypt != 0) {
      EVP_CipherFinal_ex(ctx, out + length, &length);
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(tag.size()), tag.data());
    }
  }
  void roundTrip() {
    run(1, plain.data(), sealed.data());
    run(0, sealed.data(), opened.data());
    if (opened != plain) throw std::runtime_error("the CCM floor did not decrypt its own message");
  }
};

}  // namespace

double mutexFloorNs() {
  // The lock as a program with threads takes it: the C library takes a cheaper path (no atomic instruction) in a
  // process that has never started a thread, which a benchmark of a single-threaded piece may be.
  static const bool threaded = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)threaded;
  std::mutex lock;
  return bestNsPerStep(1000000, [&lock] {
    lock.lock();
    benchmark::ClobberMemory();
    lock.unlock();
  });
}

double ccmFloorNs() {
  CcmContext ccm;
  return bestNsPerStep(20000, [&ccm] { ccm.roundTrip(); });
}

int64_t threadCpuNs() { return clockNs(CLOCK_THREAD_CPUTIME_ID); }

int64_t processCpuNs() { return clockNs(CLOCK_PROCESS_CPUTIME_ID); }

void reportAgainstFloor(benchmark::State& state, double figureNs, double floorNs) {
  state.counters["figure_ns"] = figureNs;
  state.counters["floor_ns"] = floorNs;
  state.counters["ratio_to_floor"] = floorNs > 0 ? figureNs / floorNs : 0;
}

}  // namespace kelvo::bench
