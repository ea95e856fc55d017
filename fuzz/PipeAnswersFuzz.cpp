// SPDX-License-Identifier: Apache-2.0
// Any answer the driver's socket may give the application, through the real client over a real socket (a server in
// this process answers every connection with the input's bytes): nothing is read past the client's buffer, an
// over-long answer is refused rather than cut, and what the client hands on is exactly the answer's status and
// payload (a lone status byte leaves the caller's array as it was, which callers are told).
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "devices/DevicePipeClient.h"

namespace {

constexpr char kAddress[] = "001a7dda7113";

// The driver's side: accepts, reads the request to its end, answers, closes.
class AnswerServer {
 public:
  AnswerServer() {
    const std::filesystem::path base =
        std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    std::string pattern = (base / "kelvo-fuzz-pipe-XXXXXX").string();
    directory = ::mkdtemp(pattern.data());
    ::setenv("TREVALON_RUNTIME_DIR", directory.c_str(), 1);
    const std::string path = directory + "/omnivex#ipc#ver6#kelvo_" + kAddress;
    listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (listening < 0 || ::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listening, 8) != 0) {
      std::abort();
    }
    std::thread([this] { serve(); }).detach();
  }
  ~AnswerServer() {
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  }

  void setAnswer(QByteArray bytes) {
    std::lock_guard<std::mutex> guard(lock);
    answer = std::move(bytes);
  }

 private:
  void serve() {
    for (;;) {
      const int connection = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      char buffer[2048];
      while (::recv(connection, buffer, sizeof buffer, 0) > 0) {
      }
      QByteArray bytes;
      {
        std::lock_guard<std::mutex> guard(lock);
        bytes = answer;
      }
      for (int sent = 0; sent < bytes.size();) {
        const ssize_t written = ::send(connection, bytes.constData() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (written <= 0) break;
        sent += static_cast<int>(written);
      }
      ::close(connection);
    }
  }

  std::string directory;
  int listening = -1;
  std::mutex lock;
  QByteArray answer;
};

}  // namespace

// [the request to make][the driver's answer...]
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static AnswerServer server;
  static DevicePipeClient client(QString::fromLatin1(kAddress));
  // A connection closed without an answer is retried after pauses of 100 ms; the client's tests cover it, here it
  // would only slow the search down.
  if (size < 2) return 0;
  const QByteArray answer(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));
  server.setAnswer(answer);
  const bool answered =
      answer.size() <= PipeClient::kBufferSize && static_cast<uint8_t>(answer[0]) != PipeClient::kStatusDeviceRemoved;
  const uint8_t status = answered ? static_cast<uint8_t>(answer[0]) : 0xFF;
  const QByteArray payload = answer.mid(1);

  switch (data[0] % 6) {
    case 0: {
      uint8_t got = 0xFF;
      const QByteArray before("the caller's array");
      QByteArray response = before;
      if (client.exchange(DevicePipeClient::kGetDriverVersion, QByteArray(), got, response) != answered) {
        __builtin_trap();
      }
      if (answered && (got != status || response != (payload.isEmpty() ? before : payload))) __builtin_trap();
      break;
    }
    case 1: {
      QByteArray state("an earlier state");
      const bool ok = client.getDeviceState(state);
      if (ok != (answered && status == 0 && payload.size() == DevicePipeClient::kDeviceStateSize)) __builtin_trap();
      if (ok && state != payload) __builtin_trap();
      break;
    }
    case 2: {
      QByteArray descriptor;
      bool keyResetNeeded = false;
      const bool ok = client.getDeviceDescriptor(descriptor, keyResetNeeded);
      if (ok != (answered && status == 0) || keyResetNeeded != (answered && status == 9)) __builtin_trap();
      if (ok && descriptor != payload) __builtin_trap();
      break;
    }
    case 3: {
      QString version;
      const bool ok = client.getDriverVersion(version);
      if (ok != (answered && status == 0)) __builtin_trap();
      if (ok && version != QString::fromUtf8(payload)) __builtin_trap();
      break;
    }
    case 4: {
      QByteArray response;
      const bool ok = client.transmitRpc(QByteArray(1, 14), response);
      if (ok != (answered && status == 0)) __builtin_trap();
      if (ok && response != payload) __builtin_trap();
      break;
    }
    default:
      if (client.setSetting(1, 2) != (answered && status == 0)) __builtin_trap();
      if (client.indicate(4, 0, 0) != (answered && status == 0)) __builtin_trap();
      break;
  }
  return 0;
}
