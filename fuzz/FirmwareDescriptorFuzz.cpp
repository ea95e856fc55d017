// SPDX-License-Identifier: Apache-2.0
// Any firmware descriptor file in a catalogue folder: the parser either leaves it out or gives a firmware whose
// fields came from it and whose image is a file of the descriptor's own folder, never one outside it; matching
// the firmware against a reader then works with whatever patterns it holds.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "trevalon/firmware/FirmwareFlasher.h"

namespace {

namespace fs = std::filesystem;

struct Catalogue {
  fs::path root;
  fs::path descriptor;
  std::vector<uint8_t> outside;
  ~Catalogue() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// <temp>/catalogue/{descriptor.bin, sub/other.bin} are images of the folder; <temp>/outside.bin is not.
const Catalogue& catalogue() {
  static Catalogue made;
  if (!made.root.empty()) return made;
  // Each input is written to a file: in memory where the system has a memory file system, as a disk's file system
  // turns every execution into a wait of milliseconds.
  const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  std::string pattern = (base / "kelvo-fuzz-firmware-XXXXXX").string();
  made.root = ::mkdtemp(pattern.data());
  fs::create_directories(made.root / "catalogue" / "sub");
  writeFile(made.root / "catalogue" / "descriptor.bin", "image of the folder");
  writeFile(made.root / "catalogue" / "sub" / "other.bin", "image of a subfolder");
  const std::string outside = "a file outside the folder";
  writeFile(made.root / "outside.bin", outside);
  made.descriptor = made.root / "catalogue" / "descriptor.xml";
  made.outside.assign(outside.begin(), outside.end());
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Catalogue& place = catalogue();
  writeFile(place.descriptor, std::string(reinterpret_cast<const char*>(data), size));
  const std::shared_ptr<trevalon::Firmware> firmware = trevalon::FirmwareFlasher::parse(place.descriptor.string());
  if (!firmware) return 0;
  if (firmware->data == place.outside) __builtin_trap();
  if (firmware->id != "descriptor" || firmware->name.empty()) __builtin_trap();
  if (firmware->name.size() > size || firmware->description.size() > std::max<size_t>(size, 14)) __builtin_trap();
  trevalon::FirmwareFlasher::Reader reader;
  reader.values = {{"Serial", "5123456789"}, {"Firmware", "1.4.2"}, {"Hardware", "2"}, {"Bootloader", "1.0"}};
  for (const char* method : {"ble", "usb"}) trevalon::FirmwareFlasher::match(*firmware, reader, method);
  return 0;
}
