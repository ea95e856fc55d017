// SPDX-License-Identifier: Apache-2.0
#include "trevalon/firmware/FirmwareFileTrust.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace trevalon {

namespace {

constexpr uid_t kRoot = 0;
constexpr gid_t kRootGroup = 0;

// The reentrant lookups: the catalogue may be loaded on any thread.
std::optional<std::string> userName(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return std::nullopt;
  return std::string(found->pw_name);
}

// A private group carries the user's name and lists nobody: a group the user merely shares would let its other
// members write the user's firmware.
bool isPrivateGroupOf(gid_t gid, const std::string& user) {
  std::vector<char> buffer(16384);
  group entry{};
  group* found = nullptr;
  if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return false;
  return user == found->gr_name && (found->gr_mem == nullptr || found->gr_mem[0] == nullptr);
}

}  // namespace

FirmwareFileTrust FirmwareFileTrust::ofThisProcess() {
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (uid == kRoot) return FirmwareFileTrust(uid, kRootGroup);
  const std::optional<std::string> name = userName(uid);
  const bool privateGroup = name && isPrivateGroupOf(gid, *name);
  return FirmwareFileTrust(uid, privateGroup ? std::optional<gid_t>(gid) : std::nullopt);
}

FirmwareFileTrust::FirmwareFileTrust(uid_t user, std::optional<gid_t> userPrivateGroup)
    : user(user), userPrivateGroup(userPrivateGroup) {}

std::string FirmwareFileTrust::distrust(const struct stat& status) const {
  if (status.st_uid != kRoot && status.st_uid != user) {
    return "owned by uid " + std::to_string(status.st_uid) + ", neither root nor uid " + std::to_string(user);
  }
  if ((status.st_mode & S_IWOTH) != 0) return "writable by others";
  if ((status.st_mode & S_IWGRP) != 0) {
    const bool ownersGroup =
        status.st_uid == kRoot ? status.st_gid == kRootGroup : userPrivateGroup && status.st_gid == *userPrivateGroup;
    if (!ownersGroup) return "writable by group " + std::to_string(status.st_gid);
  }
  return std::string();
}

}  // namespace trevalon
