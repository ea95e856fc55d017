// SPDX-License-Identifier: Apache-2.0
#pragma once
// Whether a firmware folder or file may be read into the catalogue: whatever is read is written into a reader, so
// only root and the user the process runs as may have put it there. A file or folder is trusted when its owner is
// root or that user and nobody else can write it: never when anyone may (world-writable), and when its group may,
// only when that group is its owner's own (gid 0 for root's files; for the user's, the user's private group, a
// group of the user's name without other members, which is the user's primary group on systems with user private
// groups). Symbolic links are refused by the catalogue's walk before they get here.

#include <sys/types.h>

#include <optional>
#include <string>

struct stat;

namespace trevalon {

class FirmwareFileTrust {
 public:
  // The effective user of this process and its private group, if it has one.
  static FirmwareFileTrust ofThisProcess();

  FirmwareFileTrust(uid_t user, std::optional<gid_t> userPrivateGroup);

  // Empty when trusted; otherwise why not, for the log ("owned by uid 65534, neither root nor uid 1000",
  // "writable by others", "writable by group 100").
  std::string distrust(const struct stat& status) const;

 private:
  uid_t user;
  std::optional<gid_t> userPrivateGroup;
};

}  // namespace trevalon
