// SPDX-License-Identifier: Apache-2.0
#pragma once
// A fault the emulated reader injects into its answers, so that tests can watch the host cope with a bad
// radio or a misbehaving reader.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::simulator {

struct KelvoReaderFault {
  enum class Kind {
    dropPackage,      // "drop-package": the packages listed in `packages` are never sent
    repeatPackage,    // "repeat-package": the packages listed are sent twice
    reorderPackages,  // "reorder-packages": packages go out in the order of `packages`, the rest after
    corruptTag,       // "corrupt-tag": the last byte of an encrypted answer is flipped
    delay,            // "delay": the answer waits `delayMs` milliseconds
    dropLink,         // "drop-link": the link drops after `afterPackages` packages of the answer
    longValue,        // "long-value": the readable characteristic `characteristic` holds 30 bytes
    // A reader that does not play by the protocol, as a broken or hostile one would:
    plainStatus,        // "plain-status": the request is not served; the answer is the lone plain byte `code`
                        // (0 claims success, 2 claims the method is unsupported), even to an encrypted request
    notificationFlood,  // "notification-flood": after the answer, `count` notifications of `value` sent at once,
                        // cut or padded with 0xA5 to `length` bytes when that is given
    resizePackage,      // "resize-package": the answer's packages listed are cut or padded with 0xA5 to `length`
  };

  Kind kind = Kind::dropPackage;
  // Only answers to requests of this method are affected; any answer when absent.
  std::optional<uint8_t> method;
  std::vector<int> packages;
  int delayMs = 0;
  int afterPackages = 0;
  uint16_t characteristic = 0x0006;
  uint8_t code = 0;
  int count = 0;
  std::vector<uint8_t> value;
  std::optional<size_t> length;
  // How many answers it still affects; 0 affects every one.
  int times = 1;
};

// The longest value a fault may send: past any packet size a link can agree.
constexpr int64_t kMaxFaultValueLength = 600;

std::optional<KelvoReaderFault::Kind> parseReaderFaultKind(const std::string& name);
std::vector<std::string> readerFaultKindNames();

}  // namespace kelvo::simulator
