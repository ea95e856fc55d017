// SPDX-License-Identifier: Apache-2.0
// Any answer under the long-term key: a status byte in plain, then ECB blocks. The host opens exactly what the
// reader's own cipher sealed (padding included), keeps the status byte, and never reads past the answer.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "kelvo/simulator/peripheral/ReaderCipher.h"
#include "trevalon/kelvo/LongTermEncryptor.h"

namespace {

using kelvo::simulator::ReaderCipher;
using trevalon::kelvo::LongTermEncryptor;

const LongTermEncryptor::Key kKey = {0x42, 1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                     16,   17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static LongTermEncryptor host(kKey);
  const std::vector<uint8_t> answer(data, data + size);

  // As it arrived: whatever opens keeps the status and is shorter than the blocks it came in.
  const std::optional<std::vector<uint8_t>> opened = host.decrypt(answer);
  if (opened && (opened->empty() || (*opened)[0] != answer[0] || opened->size() >= answer.size())) __builtin_trap();

  // As the reader seals it: the payload padded to whole blocks behind the status.
  if (size == 0) return 0;
  std::vector<uint8_t> padded(answer.begin() + 1, answer.end());
  const size_t padding = 16 - padded.size() % 16;
  padded.insert(padded.end(), padding, static_cast<uint8_t>(padding));
  std::vector<uint8_t> sealed{answer[0]};
  const std::vector<uint8_t> blocks = ReaderCipher::ecbEncrypt(kKey, padded);
  sealed.insert(sealed.end(), blocks.begin(), blocks.end());
  const std::optional<std::vector<uint8_t>> plain = host.decrypt(sealed);
  if (!plain || *plain != answer) __builtin_trap();
  // And the host's own requests: 0xFF, then blocks the reader opens to the request.
  const std::vector<uint8_t> request = host.encrypt(answer);
  if (request.size() < 17 || request[0] != 0xFF || (request.size() - 1) % 16 != 0) __builtin_trap();
  const std::vector<uint8_t> requestBlocks =
      ReaderCipher::ecbDecrypt(kKey, std::vector<uint8_t>(request.begin() + 1, request.end()));
  if (requestBlocks.size() != request.size() - 1) __builtin_trap();
  const size_t requestPadding = requestBlocks.back();
  if (requestPadding < 1 || requestPadding > 16 ||
      std::vector<uint8_t>(requestBlocks.begin(), requestBlocks.end() - static_cast<long>(requestPadding)) != answer) {
    __builtin_trap();
  }
  return 0;
}
