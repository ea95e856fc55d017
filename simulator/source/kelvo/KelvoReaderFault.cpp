// SPDX-License-Identifier: Apache-2.0
#include "kelvo/simulator/kelvo/KelvoReaderFault.h"

#include <utility>

namespace kelvo::simulator {

namespace {

const std::vector<std::pair<std::string, KelvoReaderFault::Kind>>& faultKinds() {
  static const std::vector<std::pair<std::string, KelvoReaderFault::Kind>> kinds = {
      {"drop-package", KelvoReaderFault::Kind::dropPackage},
      {"repeat-package", KelvoReaderFault::Kind::repeatPackage},
      {"reorder-packages", KelvoReaderFault::Kind::reorderPackages},
      {"corrupt-tag", KelvoReaderFault::Kind::corruptTag},
      {"delay", KelvoReaderFault::Kind::delay},
      {"drop-link", KelvoReaderFault::Kind::dropLink},
      {"long-value", KelvoReaderFault::Kind::longValue},
      {"plain-status", KelvoReaderFault::Kind::plainStatus},
      {"notification-flood", KelvoReaderFault::Kind::notificationFlood},
      {"resize-package", KelvoReaderFault::Kind::resizePackage},
  };
  return kinds;
}

}  // namespace

std::optional<KelvoReaderFault::Kind> parseReaderFaultKind(const std::string& name) {
  for (const auto& entry : faultKinds()) {
    if (entry.first == name) return entry.second;
  }
  return std::nullopt;
}

std::vector<std::string> readerFaultKindNames() {
  std::vector<std::string> names;
  for (const auto& entry : faultKinds()) names.push_back(entry.first);
  return names;
}

}  // namespace kelvo::simulator
