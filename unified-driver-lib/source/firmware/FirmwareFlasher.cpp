// SPDX-License-Identifier: Apache-2.0
#include "trevalon/firmware/FirmwareFlasher.h"

#include <rapidxml/rapidxml.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "trevalon/common/Log.h"
#include "trevalon/firmware/FirmwareFileTrust.h"

namespace trevalon {

namespace {

namespace fs = std::filesystem;

const char kDateFormat[] = "%d.%m.%Y %H:%M";
const char kAnything[] = ".*";

// An open file that is closed when it goes, unless it was handed on.
class FileHandle {
 public:
  explicit FileHandle(int fd) : fd(fd) {}
  ~FileHandle() {
    if (fd >= 0) ::close(fd);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int get() const { return fd; }
  bool valid() const { return fd >= 0; }
  int release() {
    const int handedOn = fd;
    fd = -1;
    return handedOn;
  }

 private:
  int fd;
};

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Why an open with O_NOFOLLOW failed: a link gives ELOOP, or ENOTDIR when a folder was asked for.
bool isLink(int folder, const std::string& name) {
  struct stat status {};
  return (errno == ELOOP || errno == ENOTDIR) && ::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISLNK(status.st_mode);
}

// What the walk needs at each step: the trust rule and where skip lines go.
struct Walk {
  FirmwareFileTrust trust;
  FirmwareFlasher::Log skipped;

  void skip(const std::string& path, const std::string& why) const {
    const std::string line = "skipped " + path + ": " + why;
    TREVALON_LOG(warning, "%s", line.c_str());
    if (skipped) skipped(line);
  }

  // `name` under the open folder, opened without following a link, of the kind asked for (S_IFREG, S_IFDIR) and
  // trusted; -1 otherwise (after a skip line unless it is simply missing). O_NONBLOCK: a FIFO must not hang the load.
  int openTrusted(int folder, const std::string& name, const std::string& path, int flags, mode_t kind) const {
    FileHandle fd(::openat(folder, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
      if (isLink(folder, name)) skip(path, "a symbolic link");
      return -1;
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return -1;
    if ((status.st_mode & S_IFMT) != kind) {
      skip(path, kind == S_IFDIR ? "not a folder" : "not a regular file");
      return -1;
    }
    const std::string why = trust.distrust(status);
    if (!why.empty()) {
      skip(path, why);
      return -1;
    }
    return fd.release();
  }
};

// The whole open file, or nothing when it cannot be read or is larger than `limit`.
template <typename Byte>
bool readWhole(int fd, uintmax_t limit, std::vector<Byte>& bytes) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || status.st_size < 0 || static_cast<uintmax_t>(status.st_size) > limit) {
    return false;
  }
  bytes.resize(static_cast<size_t>(status.st_size));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::read(fd, reinterpret_cast<char*>(bytes.data()) + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;  // a file that shrank meanwhile is read as far as it goes
    done += static_cast<size_t>(got);
  }
  bytes.resize(done);
  return true;
}

// The image a descriptor names, opened component by component below the descriptor's folder, each one checked.
bool readImage(const Walk& walk, int folder, const std::string& folderPath, const std::string& fileId,
               std::vector<uint8_t>& bytes) {
  const fs::path named(fileId);
  const std::vector<fs::path> parts(named.begin(), named.end());
  if (parts.empty()) return false;
  int current = ::dup(folder);
  std::string path = folderPath;
  for (size_t index = 0; index + 1 < parts.size() && current >= 0; ++index) {
    const FileHandle above(current);
    path += "/" + parts[index].string();
    current = walk.openTrusted(above.get(), parts[index].string(), path, O_RDONLY | O_DIRECTORY, S_IFDIR);
  }
  if (current < 0) return false;
  const FileHandle imageFolder(current);
  const FileHandle image(walk.openTrusted(imageFolder.get(), parts.back().string(), path + "/" + parts.back().string(),
                                          O_RDONLY, S_IFREG));
  return image.valid() && readWhole(image.get(), FirmwareFlasher::kLargestImage, bytes);
}

int64_t secondsOf(const std::string& text) {
  std::tm local{};
  const char* end = ::strptime(text.c_str(), kDateFormat, &local);
  if (end == nullptr) return 0;
  local.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&local));
}

struct Fields {
  std::string name;
  std::string version;
  std::string description = "no description";
  std::string date;
  std::string fileId;
  std::string method = kAnything;
  std::string serial = kAnything;
  std::string hardware = kAnything;
  std::string bootloader = kAnything;
  std::string firmware = kAnything;
};

// Children in document order; a repeated one overrides the earlier, an unknown one is ignored.
Fields fieldsOf(const rapidxml::xml_node<>* root) {
  Fields fields;
  const std::map<std::string, std::string Fields::*> known = {{"name", &Fields::name},
                                                              {"version", &Fields::version},
                                                              {"description", &Fields::description},
                                                              {"date", &Fields::date},
                                                              {"fileId", &Fields::fileId},
                                                              {"fileid", &Fields::fileId},
                                                              {"method", &Fields::method},
                                                              {"serial", &Fields::serial},
                                                              {"hardware", &Fields::hardware},
                                                              {"bootloader", &Fields::bootloader},
                                                              {"firmware", &Fields::firmware}};
  for (const rapidxml::xml_node<>* child = root->first_node(); child != nullptr; child = child->next_sibling()) {
    if (child->type() != rapidxml::node_element) continue;
    const auto field = known.find(std::string(child->name(), child->name_size()));
    if (field != known.end()) fields.*(field->second) = std::string(child->value(), child->value_size());
  }
  return fields;
}

bool rootIsValid(const rapidxml::xml_node<>* root) {
  if (root == nullptr || std::string(root->name(), root->name_size()) != "firmware") return false;
  const rapidxml::xml_attribute<>* first = root->first_attribute();
  if (first == nullptr || std::string(first->name(), first->name_size()) != "version") return false;
  return std::atol(std::string(first->value(), first->value_size()).c_str()) >= 2;
}

// The image is a file of the descriptor's folder or of a folder below it: a descriptor that names any other file
// would hand that file to a reader as its firmware.
bool isImageOfFolder(const std::string& fileId) {
  const fs::path name(fileId);
  if (name.empty() || name.has_root_path()) return false;
  for (const fs::path& part : name) {
    if (part == "..") return false;
  }
  return true;
}

bool compilePatterns(const Fields& fields, Firmware& firmware) {
  firmware.firmwarePattern = FirmwarePattern::compile(fields.firmware);
  firmware.hardwarePattern = FirmwarePattern::compile(fields.hardware);
  firmware.bootloaderPattern = FirmwarePattern::compile(fields.bootloader);
  firmware.serialPattern = FirmwarePattern::compile(fields.serial);
  firmware.methodPattern = FirmwarePattern::compile(fields.method);
  return firmware.firmwarePattern && firmware.hardwarePattern && firmware.bootloaderPattern && firmware.serialPattern &&
         firmware.methodPattern;
}

std::shared_ptr<Firmware> parseAt(const Walk& walk, int folder, const std::string& folderPath,
                                  const std::string& name) {
  std::vector<char> text;
  {
    const FileHandle file(walk.openTrusted(folder, name, folderPath + "/" + name, O_RDONLY, S_IFREG));
    if (!file.valid() || !readWhole(file.get(), FirmwareFlasher::kLargestDescriptor, text)) return nullptr;
  }
  text.push_back('\0');
  rapidxml::xml_document<> document;
  try {
    document.parse<0>(text.data());
  } catch (const rapidxml::parse_error&) {
    return nullptr;
  }
  const rapidxml::xml_node<>* root = document.first_node();
  if (!rootIsValid(root)) return nullptr;
  const Fields fields = fieldsOf(root);
  if (fields.name.empty() || fields.version.empty() || fields.date.empty()) return nullptr;

  auto firmware = std::make_shared<Firmware>();
  firmware->id = fs::path(name).stem().string();
  const std::string fileId = fields.fileId.empty() ? firmware->id + ".bin" : fields.fileId;
  if (!isImageOfFolder(fileId)) return nullptr;
  firmware->date = secondsOf(fields.date);
  if (!compilePatterns(fields, *firmware)) return nullptr;
  if (!readImage(walk, folder, folderPath, fileId, firmware->data)) return nullptr;
  firmware->name = fields.name;
  firmware->description = fields.description;
  firmware->version = FirmwareVersion::parse(fields.version);
  return firmware;
}

// Subfolders are walked as they are met; linked ones are not followed (a link to a parent would make the walk
// endless, and a link may lead anywhere), and are said so, as linked descriptors are. A linked image is said so when
// a descriptor names it.
void loadFolder(const Walk& walk, int folder, const std::string& folderPath,
                std::vector<std::shared_ptr<Firmware>>& list) {
  DIR* entries = ::fdopendir(::dup(folder));
  if (entries == nullptr) return;
  while (const dirent* entry = ::readdir(entries)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = folderPath + "/" + name;
    struct stat status {};
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISLNK(status.st_mode)) {
      struct stat target {};
      if (endsWith(name, ".xml")) {
        walk.skip(path, "a symbolic link");
      } else if (::fstatat(folder, name.c_str(), &target, 0) == 0 && S_ISDIR(target.st_mode)) {
        walk.skip(path, "a symbolic link to a folder");
      }
    } else if (endsWith(name, ".xml")) {
      if (std::shared_ptr<Firmware> firmware = parseAt(walk, folder, folderPath, name)) list.push_back(firmware);
    } else if (S_ISDIR(status.st_mode)) {
      const FileHandle below(walk.openTrusted(folder, name, path, O_RDONLY | O_DIRECTORY, S_IFDIR));
      if (below.valid()) loadFolder(walk, below.get(), path, list);
    }
  }
  ::closedir(entries);
}

}  // namespace

std::string FirmwareFlasher::Reader::value(const std::string& key) const {
  const auto found = values.find(key);
  return found == values.end() ? std::string() : found->second;
}

void FirmwareFlasher::load(const std::string& directory, const Log& skipped) {
  const Walk walk{FirmwareFileTrust::ofThisProcess(), skipped};
  std::string root = directory;
  // A trailing "/" would make the kernel follow a linked root after all.
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  const FileHandle folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) {
    if (isLink(AT_FDCWD, root)) walk.skip(root, "a symbolic link");
    return;
  }
  struct stat status {};
  if (::fstat(folder.get(), &status) != 0) return;
  const std::string why = walk.trust.distrust(status);
  if (!why.empty()) {
    walk.skip(root, why);
    return;
  }
  loadFolder(walk, folder.get(), root, list);
}

std::shared_ptr<Firmware> FirmwareFlasher::parse(const std::string& path) {
  const fs::path descriptor(path);
  const std::string folderPath = descriptor.has_parent_path() ? descriptor.parent_path().string() : ".";
  const FileHandle folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return nullptr;
  return parseAt(Walk{FirmwareFileTrust::ofThisProcess(), Log()}, folder.get(), folderPath,
                 descriptor.filename().string());
}

bool FirmwareFlasher::match(const Firmware& firmware, const Reader& reader, const std::string& method) {
  const struct {
    const FirmwarePattern& pattern;
    std::string value;
    const char* what;
  } tests[] = {{*firmware.serialPattern, reader.value("Serial"), "serial"},
               {*firmware.bootloaderPattern, reader.value("Bootloader"), "bootloader"},
               {*firmware.firmwarePattern, reader.value("Firmware"), "firmware"},
               {*firmware.hardwarePattern, reader.value("Hardware"), "hardware"},
               {*firmware.methodPattern, method, "method"}};
  const std::string prefix = firmware.name + " (" + firmware.id + "): ";
  for (const auto& test : tests) {
    if (!test.pattern.matchesWhole(test.value)) {
      if (reader.debug) reader.debug(prefix + "could not match " + test.what + " " + test.value);
      return false;
    }
  }
  if (reader.debug) reader.debug(prefix + "matched");
  return true;
}

std::shared_ptr<Firmware> FirmwareFlasher::findUpdate(const Reader& reader,
                                                      const std::vector<std::string>& methods) const {
  const FirmwareVersion current = FirmwareVersion::parse(reader.value("Firmware"));
  std::shared_ptr<Firmware> best;
  FirmwareVersion bestVersion = FirmwareVersion::parse("0");
  std::string bestMethod;
  for (const std::string& method : methods) {
    for (const std::shared_ptr<Firmware>& firmware : list) {
      if (!match(*firmware, reader, method) || !(current < firmware->version)) continue;
      if (!best || bestVersion < firmware->version) {
        best = firmware;
        bestVersion = firmware->version;
        bestMethod = method;
      } else if (firmware->version == bestVersion && method == bestMethod && firmware->id != best->id) {
        if (reader.error) {
          reader.error(reader.displayName + ": ambigous candidates for update to " + bestVersion.toString() +
                       ". Candidates are " + best->name + " (" + best->id + ") and " + firmware->name + " (" +
                       firmware->id + ")");
        }
        return nullptr;
      } else if (reader.debug) {
        reader.debug("A better match '" + best->name + "' was already found");
      }
    }
  }
  return best;
}

}  // namespace trevalon
