// SPDX-License-Identifier: Apache-2.0
#pragma once
// kelvo-cli flash ADDR IMAGE: writes a signed firmware image into a running reader over the air (the reader's
// external flash, then its bootloader installs it) and waits for the reader to come back with its new firmware.
// With --usb the reader is sent into its USB bootloader instead, which is looked for on the USB bus each second by
// the reader's whole serial and written page by page; a failed attempt starts again from the erase until the time is
// up. Once written, the reader must come back with the image's version (or, for an image without one, at all).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TextFormat.h"
#include "trevalon/Device.h"

namespace kelvo::cli {

class FlashCommand {
 public:
  static constexpr size_t kMaxImageBytes = size_t{16} * 1024 * 1024;
  static constexpr int kComeBackSeconds = 60;

  // Reads the reader's descriptor; nothing when it cannot be read (yet).
  using DescriptorReader = std::function<std::optional<TextFormat::DescriptorItems>()>;

  static int run(const std::shared_ptr<trevalon::Device>& device, const std::string& imagePath,
                 const DescriptorReader& readDescriptor);
  // `usbSeconds`: how long the bootloader is looked for and written.
  static int runUsb(const std::shared_ptr<trevalon::Device>& device, const std::string& imagePath,
                    const DescriptorReader& readDescriptor, int usbSeconds = kUsbSeconds);
  static constexpr int kUsbSeconds = 120;

 private:
  // A regular file of at most kMaxImageBytes, read whole; false with the reason otherwise.
  static bool readImage(const std::string& path, std::vector<uint8_t>& image, std::string& error);
  static bool readAll(int fd, size_t size, std::vector<uint8_t>& bytes);
  // 0 once the reader is back with the expected version (any, when none is expected); 1 with the reason otherwise.
  static int cameBackWith(const std::optional<std::string>& expected, const DescriptorReader& readDescriptor);
  // The firmware the reader names once it answers again; empty when it does not within kComeBackSeconds.
  static std::string firmwareOnComeBack(const DescriptorReader& readDescriptor);
  static std::string firmwareOf(const std::optional<TextFormat::DescriptorItems>& items);
  static std::string valueOf(const std::optional<TextFormat::DescriptorItems>& items, const std::string& key);
};

}  // namespace kelvo::cli
