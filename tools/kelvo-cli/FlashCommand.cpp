// SPDX-License-Identifier: Apache-2.0
#include "FlashCommand.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "Output.h"
#include "trevalon/classic/DevicePipe.h"
#include "trevalon/firmware/BootloaderRoutine.h"
#include "trevalon/firmware/FirmwareVersion.h"
#include "trevalon/firmware/OverTheAirWriter.h"
#include "trevalon/usb/ReaderUsbIds.h"
#include "trevalon/usb/UsbBus.h"

namespace kelvo::cli {

namespace {

using trevalon::OverTheAirWriter;
using DevicePipe = trevalon::classic::DevicePipe;

// The indication that sends a reader without the RPC into its bootloader.
constexpr uint8_t kIndicationBootloader = 4;
constexpr uint8_t kBootFromExternalFlash = 1;
constexpr uint8_t kBootIntoUsbBootloader = 0;

// The reader's RPC through the library's device request.
OverTheAirWriter::Exchange exchangeWith(const std::shared_ptr<trevalon::Device>& device) {
  return [device](const std::vector<uint8_t>& request) {
    std::vector<uint8_t> response;
    if (DevicePipe::InvokeTransmitRpc(device, request, response) != DevicePipe::kSuccess) {
      return std::optional<std::vector<uint8_t>>();
    }
    return std::optional<std::vector<uint8_t>>(response);
  };
}

// A reader whose firmware cannot switch over RPC enters the bootloader on an indication instead.
void sendToBootloader(const std::shared_ptr<trevalon::Device>& device, const OverTheAirWriter::Exchange& exchange,
                      uint8_t mode) {
  if (OverTheAirWriter::bootloaderRequestRefused(exchange, mode)) {
    DevicePipe::InvokeIndicate(device, {kIndicationBootloader, 0, 0});
  }
}

int failed(const std::string& message) {
  Output::error(message);
  return 1;
}

}  // namespace

// The size is known before anything is read, so a device file (/dev/zero) or a huge file is refused instead of read
// until memory runs out. O_NONBLOCK keeps a FIFO from hanging the open; it does not change how a regular file reads.
bool FlashCommand::readImage(const std::string& path, std::vector<uint8_t>& image, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = "cannot open the image " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat status {};
  bool ok = false;
  if (::fstat(fd, &status) != 0) {
    error = "cannot read the image " + path + ": " + std::strerror(errno);
  } else if (!S_ISREG(status.st_mode)) {
    error = "the image " + path + " is not a regular file";
  } else if (static_cast<uintmax_t>(status.st_size) > kMaxImageBytes) {
    error = "the image " + path + " is " + std::to_string(status.st_size) +
            " bytes, larger than any firmware (at most " + std::to_string(kMaxImageBytes) + " bytes)";
  } else {
    ok = readAll(fd, static_cast<size_t>(status.st_size), image);
    if (!ok) error = "the image " + path + " could not be read whole (did it change meanwhile?)";
  }
  ::close(fd);
  return ok;
}

// Exactly `size` bytes: a file that shrinks or grows meanwhile is not the image that was sized.
bool FlashCommand::readAll(int fd, size_t size, std::vector<uint8_t>& bytes) {
  bytes.resize(size);
  size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, bytes.data() + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  uint8_t more = 0;
  return ::read(fd, &more, 1) == 0;
}

std::string FlashCommand::valueOf(const std::optional<TextFormat::DescriptorItems>& items, const std::string& key) {
  if (!items) return std::string();
  for (const auto& item : *items) {
    if (item.first == key) return item.second;
  }
  return std::string();
}

std::string FlashCommand::firmwareOf(const std::optional<TextFormat::DescriptorItems>& items) {
  return valueOf(items, "Firmware");
}

int FlashCommand::runUsb(const std::shared_ptr<trevalon::Device>& device, const std::string& imagePath,
                         const DescriptorReader& readDescriptor, int usbSeconds) {
  std::vector<uint8_t> image;
  std::string imageError;
  if (!readImage(imagePath, image, imageError)) return failed(imageError);
  const std::string serial = valueOf(readDescriptor(), "Serial");
  const trevalon::FirmwareImage::Generation generation = trevalon::FirmwareImage::generationOf(serial);
  if (generation == trevalon::FirmwareImage::Generation::unknown) return failed("Unknown Device type to flash!");
  std::string error;
  if (!trevalon::usb::UsbBus().usable(error)) return failed(error);
  const OverTheAirWriter::Exchange exchange = exchangeWith(device);
  sendToBootloader(device, exchange, kBootIntoUsbBootloader);
  Output::field("bootloader", std::to_string(kBootIntoUsbBootloader), kBootIntoUsbBootloader);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(usbSeconds);
  bool connected = false;
  while (std::chrono::steady_clock::now() < deadline) {
    // A fresh bus each time scans the devices anew, so a bootloader that appeared since is seen without hotplug.
    trevalon::usb::UsbBus bus;
    std::string reason;
    std::unique_ptr<trevalon::usb::UsbBulkPipe> pipe =
        bus.openBulkOut(trevalon::usb::ReaderUsbIds::bootloader(generation), serial, reason);
    if (pipe && !connected) Output::repeated("usb", "connected", "connected");
    if (!pipe && connected) Output::repeated("usb", "disconnected", "disconnected");
    connected = pipe != nullptr;
    if (pipe) {
      trevalon::BootloaderRoutine routine(
          *pipe, {[](int percent) { Output::repeated("progress", std::to_string(percent), percent); },
                  [](const std::string& message) { Output::note(message); },
                  [](int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }});
      if (routine.run(generation, image)) {
        Output::field("flashed", "usb");
        return cameBackWith(trevalon::FirmwareImage::versionOf(generation, image), readDescriptor);
      }
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  return failed("the bootloader of " + serial + " was not written within " + std::to_string(usbSeconds) + " s");
}

// The bootloader sends nothing back on its pipe; its verdict on the image is what the reader runs once it is back on
// the air: it installs an image that checks out and keeps its old firmware otherwise. A first-generation image
// carries no version, so for it the reader only has to come back.
int FlashCommand::cameBackWith(const std::optional<std::string>& expected, const DescriptorReader& readDescriptor) {
  const std::string after = firmwareOnComeBack(readDescriptor);
  if (after.empty()) {
    return failed("the reader did not come back from its bootloader within " + std::to_string(kComeBackSeconds) + " s");
  }
  Output::field("firmware", after);
  if (expected && !(trevalon::FirmwareVersion::parse(after) == trevalon::FirmwareVersion::parse(*expected))) {
    return failed("the reader came back with firmware " + after + ", not the image's " + *expected +
                  ": its bootloader did not install the image");
  }
  return 0;
}

int FlashCommand::run(const std::shared_ptr<trevalon::Device>& device, const std::string& imagePath,
                      const DescriptorReader& readDescriptor) {
  std::vector<uint8_t> image;
  std::string imageError;
  if (!readImage(imagePath, image, imageError)) return failed(imageError);
  const OverTheAirWriter::Exchange exchange = exchangeWith(device);
  const std::string before = firmwareOf(readDescriptor());
  if (!OverTheAirWriter::supported(exchange)) {
    return failed("reader " + device->getAddress() + " does not take firmware over the air");
  }
  std::string error;
  const bool written =
      OverTheAirWriter::write(image, exchange,
                              {[](int percent) { Output::repeated("progress", std::to_string(percent), percent); },
                               [&error](const std::string& message) { error = message; }});
  if (!written) return failed(error);
  sendToBootloader(device, exchange, kBootFromExternalFlash);
  Output::field("bootloader", std::to_string(kBootFromExternalFlash), kBootFromExternalFlash);
  const std::string after = firmwareOnComeBack(readDescriptor);
  if (after.empty()) return failed("the reader did not come back within " + std::to_string(kComeBackSeconds) + " s");
  Output::field("firmware", after);
  if (after == before) return failed("the reader came back with its old firmware " + before);
  return 0;
}

// The reader restarts, installs the image and comes back; its descriptor then names what it runs.
std::string FlashCommand::firmwareOnComeBack(const DescriptorReader& readDescriptor) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kComeBackSeconds);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string after = firmwareOf(readDescriptor());
    if (!after.empty()) return after;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  return std::string();
}

}  // namespace kelvo::cli
