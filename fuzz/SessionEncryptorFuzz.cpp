// SPDX-License-Identifier: Apache-2.0
// A session of requests and answers between the host's SessionEncryptor and a reader (the emulator's cipher, which
// shares no code with it), with answers from the reader, damaged ones and arbitrary bytes, starting anywhere in the
// counter's range. Whatever arrives: the host never seals two messages under one counter value, takes an answer
// only when the reader sealed it under the value the host expects, never takes one twice, and once the counter is
// used up refuses everything and says it needs renewal.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "kelvo/simulator/peripheral/ReaderCipher.h"
#include "trevalon/kelvo/SessionEncryptor.h"

namespace {

using kelvo::simulator::ReaderCipher;
using trevalon::kelvo::SessionEncryptor;

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data(data), size(size) {}
  bool empty() const { return at >= size; }
  uint8_t byte() { return at < size ? data[at++] : 0; }
  std::vector<uint8_t> bytes(size_t count) {
    count = std::min(count, size - std::min(at, size));
    std::vector<uint8_t> taken(data + at, data + at + count);
    at += count;
    return taken;
  }

 private:
  const uint8_t* data;
  size_t size;
  size_t at = 0;
};

uint32_t counterOf(const std::array<uint8_t, SessionEncryptor::kNonceSize>& nonce) {
  return static_cast<uint32_t>(nonce[1]) << 24 | static_cast<uint32_t>(nonce[2]) << 16 |
         static_cast<uint32_t>(nonce[3]) << 8 | nonce[4];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input input(data, size);
  ReaderCipher::Key key{};
  key[0] = input.byte();
  key[31] = input.byte();
  std::array<uint8_t, 8> tail{};
  tail[0] = input.byte();
  // Most sessions start at 0; the fuzzer also places them just before the end of the counter's range.
  const uint8_t start = input.byte();
  const uint32_t counter = start < 0x80 ? start : UINT32_MAX - (start & 0x7F);
  SessionEncryptor host(std::vector<uint8_t>(key.begin(), key.end()), tail, counter);

  // What the model expects: the next counter value, and whether every value is used.
  uint64_t expected = counter;
  bool exhausted = false;
  std::set<uint32_t> sealedUnder;
  // Answers the host took: offered again later, they must not be taken again.
  std::vector<std::vector<uint8_t>> taken;
  auto nonceFor = [&](uint32_t value) {
    std::array<uint8_t, ReaderCipher::kNonceLength> nonce{};
    nonce[1] = static_cast<uint8_t>(value >> 24);
    nonce[2] = static_cast<uint8_t>(value >> 16);
    nonce[3] = static_cast<uint8_t>(value >> 8);
    nonce[4] = static_cast<uint8_t>(value);
    std::copy(tail.begin(), tail.end(), nonce.begin() + 5);
    return nonce;
  };

  while (!input.empty()) {
    const uint8_t step = input.byte();
    const std::vector<uint8_t> bytes = input.bytes(step >> 3);
    if (host.needsRenewal() != (exhausted || expected == UINT32_MAX)) __builtin_trap();
    if (!exhausted && counterOf(host.currentNonce()) != expected) __builtin_trap();
    switch (step & 7) {
      case 0: {  // a request
        const std::vector<uint8_t> sealed = host.encrypt(bytes);
        if (exhausted || expected == UINT32_MAX) {
          if (!sealed.empty()) __builtin_trap();
          break;
        }
        // A request always holds its method; an empty one may be refused, and then uses no counter value.
        if (bytes.empty() && sealed.empty()) break;
        if (sealed.size() != 1 + bytes.size() + SessionEncryptor::kTagSize || sealed[0] != 0xFF) __builtin_trap();
        if (!sealedUnder.insert(static_cast<uint32_t>(expected)).second) __builtin_trap();
        const std::optional<std::vector<uint8_t>> opened = ReaderCipher::ccmDecrypt(
            key, nonceFor(static_cast<uint32_t>(expected)), std::vector<uint8_t>(sealed.begin() + 1, sealed.end()));
        if (!bytes.empty() && (!opened || *opened != bytes)) __builtin_trap();
        exhausted = ++expected > UINT32_MAX;
        break;
      }
      default: {
        // 1: the reader's answer under the value the host expects; 2: under another value; 3: with one bit
        // flipped; 4: an answer taken before, once more; else any bytes at all.
        const uint8_t kind = step & 7;
        std::vector<uint8_t> frame = bytes;
        if (kind >= 1 && kind <= 3) {
          const uint32_t value = static_cast<uint32_t>(expected) + (kind == 2 ? 1 + (step >> 6) : 0);
          frame = ReaderCipher::ccmEncrypt(key, nonceFor(value), bytes);
          if (kind == 3 && !frame.empty()) frame[bytes.size() % frame.size()] ^= 0x10;
        } else if (kind == 4) {
          if (taken.empty()) break;
          frame = taken[step % taken.size()];
        }
        // The reference: what the reader's own cipher opens under the value the host is at. A four-byte tag lets
        // one damaged frame in about 2^32 through; the host must take exactly those, no more.
        std::optional<std::vector<uint8_t>> reference;
        if (!exhausted && frame.size() > SessionEncryptor::kTagSize) {
          reference = ReaderCipher::ccmDecrypt(key, nonceFor(static_cast<uint32_t>(expected)), frame);
          if (reference && reference->empty()) reference.reset();
        }
        const std::optional<std::vector<uint8_t>> plain = host.decrypt(frame);
        if (plain != reference) __builtin_trap();
        if (kind == 1 && !bytes.empty() && !exhausted && !plain) __builtin_trap();
        if (plain) taken.push_back(frame);
        // Every frame long enough to hold a tag uses up a value, whether or not it opened.
        if (frame.size() > 3 && !exhausted) exhausted = ++expected > UINT32_MAX;
        break;
      }
    }
  }
  return 0;
}
