// SPDX-License-Identifier: Apache-2.0
#include "trevalon/record/SessionRecording.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "trevalon/common/Log.h"

namespace trevalon::record {
namespace {

std::string jsonText(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      quoted += escaped;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

// Only letters, digits, '-' and '_' reach the file name, whatever the platform calls a device.
std::string fileNamePart(const std::string& text) {
  std::string part;
  for (const char c : text) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    part += plain ? c : '_';
  }
  return part.empty() ? "reader" : part;
}

}  // namespace

std::string SessionRecording::hex(const std::vector<uint8_t>& bytes, size_t count) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  count = std::min(count, bytes.size());
  text.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0x0F];
  }
  return text;
}

std::shared_ptr<SessionRecording> SessionRecording::open(const std::string& directory, const std::string& family,
                                                         const std::string& address, const std::string& name) {
  const std::string path = directory + "/" + fileNamePart(address) + "." + fileNamePart(family) + ".session";
  // No link: a recording is never written through a link someone else placed.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    TREVALON_LOG(error, "cannot record the session of %s in %s: %s", address.c_str(), path.c_str(),
                 std::strerror(errno));
    return {};
  }
  std::shared_ptr<SessionRecording> recording(new SessionRecording(fd, path));
  recording->write("{\"recording\":1,\"family\":" + jsonText(family) + ",\"address\":" + jsonText(address) +
                   ",\"name\":" + jsonText(name) + "}");
  TREVALON_LOG(info, "recording the session of %s in %s", address.c_str(), path.c_str());
  return recording;
}

SessionRecording::SessionRecording(int fd, std::string path) : fd(fd), filePath(std::move(path)), start(Clock::now()) {}

SessionRecording::~SessionRecording() { ::close(fd); }

int64_t SessionRecording::since(Clock::time_point moment) const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(moment - start).count();
}

void SessionRecording::write(const std::string& line) {
  const std::string whole = line + "\n";
  std::lock_guard<std::mutex> guard(lock);
  // One write per line, so lines of several threads never mix; O_APPEND keeps them whole across processes too.
  if (::write(fd, whole.data(), whole.size()) != static_cast<ssize_t>(whole.size())) {
    TREVALON_LOG(warning, "a line of the session recording %s was not written", filePath.c_str());
  }
}

void SessionRecording::link(bool up) {
  write("{\"ms\":" + std::to_string(since(Clock::now())) + ",\"link\":" + (up ? "true" : "false") + "}");
}

void SessionRecording::available(bool available) {
  write("{\"ms\":" + std::to_string(since(Clock::now())) + ",\"available\":" + (available ? "true" : "false") + "}");
}

void SessionRecording::exchange(const std::vector<uint8_t>& request, size_t keptRequest,
                                const std::vector<uint8_t>& answer, size_t keptAnswer, Clock::time_point sent,
                                Clock::time_point answered) {
  keptRequest = std::min(keptRequest, request.size());
  keptAnswer = std::min(keptAnswer, answer.size());
  std::string line = "{\"ms\":" + std::to_string(since(sent)) + ",\"request\":\"" + hex(request, keptRequest) + "\"";
  if (keptRequest < request.size()) line += ",\"blanked\":" + std::to_string(request.size() - keptRequest);
  line += ",\"answer\":\"" + hex(answer, keptAnswer) + "\"";
  if (keptAnswer < answer.size()) line += ",\"answer-blanked\":" + std::to_string(answer.size() - keptAnswer);
  line += ",\"answer-ms\":" + std::to_string(since(answered)) + "}";
  write(line);
}

void SessionRecording::notification(uint8_t id, const std::vector<uint8_t>& data) {
  write("{\"ms\":" + std::to_string(since(Clock::now())) + ",\"notification\":" + std::to_string(id) + ",\"data\":\"" +
        hex(data, data.size()) + "\"}");
}

void SessionRecording::indication(uint8_t command, const std::vector<uint8_t>& data) {
  write("{\"ms\":" + std::to_string(since(Clock::now())) + ",\"indicate\":" + std::to_string(command) + ",\"data\":\"" +
        hex(data, data.size()) + "\"}");
}

}  // namespace trevalon::record
