// A real aria2 for the tests: `aria2c --enable-rpc` with a secret on a free
// loopback port, stopped when the object goes. Free of any test framework, so
// the window's Qt tests use it as the end-to-end tests do.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "RunProgram.h"

namespace bv::test {

inline constexpr const char* kAria2Program = "/usr/bin/aria2c";

// A port of the loopback address that nothing listens on right now; 0 when
// none could be had.
inline uint16_t FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  auto* raw = reinterpret_cast<sockaddr*>(&address);
  const bool bound = bind(fd, raw, size) == 0 && getsockname(fd, raw, &size) == 0;
  close(fd);
  return bound ? ntohs(address.sin_port) : 0;
}

// True when something accepts connections on the loopback `port`.
inline bool LoopbackPortAccepts(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

class Aria2Daemon {
 public:
  // Starts aria2 with `secret` and the further options `extra`, its output
  // appended to `log`, and waits (up to 5 s) until it listens.
  Aria2Daemon(const std::string& secret, std::vector<std::string> extra,
              const std::filesystem::path& log)
      : port_(FreeLoopbackPort()) {
    std::vector<std::string> command = {kAria2Program,
                                        "--no-conf",
                                        "--quiet",
                                        "--enable-rpc",
                                        "--rpc-listen-port=" + std::to_string(port_),
                                        "--rpc-secret=" + secret};
    command.insert(command.end(), extra.begin(), extra.end());
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    pid_ = StartProgram(std::move(command), std::filesystem::current_path(), ChildEnvironment({}),
                        fd, fd);
    if (fd >= 0) close(fd);
    for (int i = 0; i < 200 && pid_ > 0 && !Listening(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  ~Aria2Daemon() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    WaitForProgram(pid_);
  }
  Aria2Daemon(const Aria2Daemon&) = delete;
  Aria2Daemon& operator=(const Aria2Daemon&) = delete;

  bool Listening() const { return port_ != 0 && LoopbackPortAccepts(port_); }
  uint16_t Port() const { return port_; }
  std::string RpcAddress() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/jsonrpc";
  }

 private:
  uint16_t port_;
  pid_t pid_ = -1;
};

}  // namespace bv::test
