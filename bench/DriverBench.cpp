// SPDX-License-Identifier: Apache-2.0
// GetDeviceState through kelvo-driver, as the application asks for it every two seconds per reader: one request
// per connection to the reader's socket. The driver runs as its own process on a scenario of 1 or 8 emulated
// readers; 1 client asks one reader, 8 clients ask 8 readers at once (each its own). Wall time per request is
// the latency a client sees; items per second is the driver's request rate over all clients.
//
// The floor, measured in the same run by the same clients, one round trip right after each of the driver's: a bare
// connect-write-read-close round trip to a minimal server in a process of its own (one thread per socket that
// accepts, reads the request, writes an answer of the same size and closes).
// Each client reports its median and 99th percentile for both; `ratio_to_floor` is the median's ratio and
// `ratio_p99` the 99th percentile's, averaged over the clients.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

std::string addressOf(int index) {
  char text[16];
  std::snprintf(text, sizeof(text), "001a7dda%04x", static_cast<unsigned>(0x1000 + (index & 0xFFF)));
  return text;
}

class DriverRun {
 public:
  explicit DriverRun(int readers) {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvo-driver-bench-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    std::ofstream scenario(root + "/bench.json");
    scenario << "{ \"devices\": [";
    for (int i = 0; i < readers; ++i) {
      scenario << (i ? "," : "") << R"({ "family": "kelvo", "generation": 1, "service": "6803", "address": ")"
               << addressOf(i) << R"(", "name": "Kelvo 51234567)" << 10 + i
               << R"(", "descriptor": { "Serial": "51234567)" << 10 + i
               << R"(" }, "battery": 80, "card": { "atr": "3B8180018080" } })";
    }
    scenario << "] }";
    scenario.close();
    std::vector<std::string> environment = {"TREVALON_RUNTIME_DIR=" + root + "/run", "TREVALON_DATA_DIR=" + root,
                                            "TREVALON_SETTINGS_DIR=" + root + "/settings"};
    for (char** entry = environ; *entry; ++entry) {
      if (std::strncmp(*entry, "TREVALON_", 9) != 0 && std::strncmp(*entry, "KELVO_", 6) != 0) {
        environment.push_back(*entry);
      }
    }
    std::vector<std::string> arguments = {KELVO_DRIVER_PATH, "--scenario", root + "/bench.json"};
    std::vector<char*> argv, envp;
    for (auto& argument : arguments) argv.push_back(argument.data());
    for (auto& variable : environment) envp.push_back(variable.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    if (::posix_spawn(&pid, KELVO_DRIVER_PATH, nullptr, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    for (int i = 0; i < readers; ++i) ready = ready && waitConnected(socketOf(i));
  }

  ~DriverRun() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }

  std::string socketOf(int index) const { return root + "/run/omnivex#ipc#ver6#kelvo_" + addressOf(index); }
  bool isReady() const { return pid > 0 && ready; }

  // One GetDeviceState; the answer's size (45 for status and record), or 0.
  static size_t getDeviceState(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    size_t received = 0;
    const uint8_t request = 2;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
        ::send(fd, &request, 1, MSG_NOSIGNAL) == 1 && ::shutdown(fd, SHUT_WR) == 0) {
      uint8_t answer[1025];
      for (ssize_t count; (count = ::recv(fd, answer + received, sizeof(answer) - received, 0)) > 0;) {
        received += static_cast<size_t>(count);
      }
      if (received != 45 || answer[0] != 0) received = 0;
    }
    ::close(fd);
    return received;
  }

 private:
  bool waitConnected(const std::string& path) {
    for (int attempt = 0; attempt < 400; ++attempt) {
      if (getDeviceState(path) == 45) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

  std::string root;
  pid_t pid = -1;
  bool ready = true;
};

// The minimal server of the floor.
class BareServer {
 public:
  explicit BareServer(std::string socketPath) : path(std::move(socketPath)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ::unlink(path.c_str());
    listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::bind(listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listenFd, 16) != 0) {
      ::close(listenFd);
      listenFd = -1;
      return;
    }
    server = std::thread([this] { serve(); });
  }
  ~BareServer() {
    if (listenFd >= 0) ::shutdown(listenFd, SHUT_RDWR);
    if (server.joinable()) server.join();
    if (listenFd >= 0) ::close(listenFd);
    ::unlink(path.c_str());
  }
  BareServer(const BareServer&) = delete;
  BareServer& operator=(const BareServer&) = delete;

 private:
  void serve() {
    for (;;) {
      const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      uint8_t request[1025];
      while (::recv(fd, request, sizeof(request), 0) > 0) {
      }
      uint8_t answer[45] = {};
      [[maybe_unused]] const ssize_t sent = ::send(fd, answer, sizeof(answer), MSG_NOSIGNAL);
      ::close(fd);
    }
  }

  std::string path;
  int listenFd = -1;
  std::thread server;
};

// The floor's servers run in a process of their own, as kelvo-driver does: a server thread in the client's own
// process is woken on the client's processor and would make the floor lower than any server can be.
class BareServers {
 public:
  explicit BareServers(int count) {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvo-bare-bench-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    int lifeline[2];
    if (::pipe2(lifeline, O_CLOEXEC) != 0) return;
    child = ::fork();
    if (child == 0) {
      ::close(lifeline[1]);
      {
        std::vector<std::unique_ptr<BareServer>> servers;
        for (int i = 0; i < count; ++i) servers.push_back(std::make_unique<BareServer>(socketOf(i)));
        char ignored;
        while (::read(lifeline[0], &ignored, 1) > 0) {
        }
      }
      ::_exit(0);
    }
    ::close(lifeline[0]);
    parentEnd = lifeline[1];
    for (int i = 0; i < count; ++i) {
      for (int attempt = 0; attempt < 200 && DriverRun::getDeviceState(socketOf(i)) != 45; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  }
  ~BareServers() {
    if (parentEnd >= 0) ::close(parentEnd);
    if (child > 0) ::waitpid(child, nullptr, 0);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  BareServers(const BareServers&) = delete;
  BareServers& operator=(const BareServers&) = delete;
  std::string socketOf(int index) const { return root + "/bare-" + std::to_string(index); }

 private:
  std::string root;
  pid_t child = -1;
  int parentEnd = -1;
};

BareServers& bareServers() {
  static BareServers servers(8);
  return servers;
}

struct Percentiles {
  double median = 0;
  double p99 = 0;
};

Percentiles percentilesOf(std::vector<double> samples) {
  if (samples.empty()) return {};
  std::sort(samples.begin(), samples.end());
  auto at = [&samples](double share) {
    return samples[std::min(samples.size() - 1, static_cast<size_t>(share * static_cast<double>(samples.size())))];
  };
  return {at(0.5), at(0.99)};
}

double microsecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

DriverRun& driverWith(int readers) {
  static std::mutex lock;
  static std::map<int, std::unique_ptr<DriverRun>> runs;
  std::lock_guard<std::mutex> guard(lock);
  std::unique_ptr<DriverRun>& run = runs[readers];
  if (!run) run = std::make_unique<DriverRun>(readers);
  return *run;
}

void BM_DriverGetDeviceState(benchmark::State& state) {
  const int readers = static_cast<int>(state.range(0));
  DriverRun& driver = driverWith(readers);
  if (!driver.isReady()) {
    state.SkipWithError("kelvo-driver did not serve every reader");
    return;
  }
  const int socket = state.thread_index() % readers;
  const std::string path = driver.socketOf(socket);
  const std::string barePath = bareServers().socketOf(socket);
  size_t failures = 0;
  std::vector<double> samples;
  std::vector<double> bareSamples;
  samples.reserve(1 << 16);
  bareSamples.reserve(1 << 16);
  std::chrono::nanoseconds waited{0};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (DriverRun::getDeviceState(path) != 45) ++failures;
    const auto took = std::chrono::steady_clock::now() - start;
    waited += took;
    samples.push_back(std::chrono::duration<double, std::micro>(took).count());
    // The floor's round trip right after, so both see the machine as it is at that moment.
    state.PauseTiming();
    const auto bareStart = std::chrono::steady_clock::now();
    if (DriverRun::getDeviceState(barePath) != 45) ++failures;
    bareSamples.push_back(microsecondsSince(bareStart));
    state.ResumeTiming();
  }
  const Percentiles bare = percentilesOf(std::move(bareSamples));
  if (failures != 0) state.SkipWithError("a request failed");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  // With several clients the time column is wall time over all their requests; this is what one client waits.
  const double latencyUs = std::chrono::duration<double, std::micro>(waited).count() /
                           static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  const Percentiles driverFigures = percentilesOf(std::move(samples));
  using benchmark::Counter;
  state.counters["latency_us"] = Counter(latencyUs, Counter::kAvgThreads);
  state.counters["p50_us"] = Counter(driverFigures.median, Counter::kAvgThreads);
  state.counters["p99_us"] = Counter(driverFigures.p99, Counter::kAvgThreads);
  state.counters["bare_p50_us"] = Counter(bare.median, Counter::kAvgThreads);
  state.counters["bare_p99_us"] = Counter(bare.p99, Counter::kAvgThreads);
  state.counters["ratio_to_floor"] =
      Counter(bare.median > 0 ? driverFigures.median / bare.median : 0, Counter::kAvgThreads);
  state.counters["ratio_p99"] = Counter(bare.p99 > 0 ? driverFigures.p99 / bare.p99 : 0, Counter::kAvgThreads);
  state.counters["readers"] = Counter(readers, Counter::kAvgThreads);
}

BENCHMARK(BM_DriverGetDeviceState)->Arg(1)->Threads(1)->UseRealTime();
BENCHMARK(BM_DriverGetDeviceState)->Arg(8)->Threads(1)->UseRealTime();
BENCHMARK(BM_DriverGetDeviceState)->Arg(8)->Threads(8)->UseRealTime();

}  // namespace
