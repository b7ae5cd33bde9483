// A TCP relay on loopback that makes a local server look far away: every
// byte is held back a fixed delay in each direction, each connection's
// bytes pass at most at a set rate in each direction, and a new connection
// passes nothing until one extra round trip has gone by (what the TCP
// handshake costs over such a path). It counts the connections it accepted.
//
// One thread serves every connection with poll(); data read from one side is
// queued with the time it may be delivered and written to the other side
// then. Half-closes are passed on in order, so "Connection: close" answers
// and clients that shut down their sending side behave as over a real path.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace bv::bench {

struct RelayOptions {
  uint16_t targetPort = 0;                   // the server on 127.0.0.1
  std::chrono::microseconds oneWay{20'000};  // added in each direction
  double bitsPerSecond = 50e6;               // per connection and direction; 0: no cap
  bool handshakeRoundTrip = true;            // a new connection waits one round trip
};

class LatencyRelay {
 public:
  explicit LatencyRelay(RelayOptions options);
  ~LatencyRelay();
  LatencyRelay(const LatencyRelay&) = delete;
  LatencyRelay& operator=(const LatencyRelay&) = delete;

  bool Ok() const { return listenFd_ >= 0; }
  uint16_t Port() const { return port_; }
  // Connections accepted since the relay started.
  std::size_t ConnectionCount() const { return accepted_.load(); }

  // Ends every connection and the thread. Idempotent; the destructor calls it.
  void Stop();

 private:
  void Loop();

  RelayOptions options_;
  int listenFd_ = -1;
  int stopFd_ = -1;
  uint16_t port_ = 0;
  std::atomic<std::size_t> accepted_{0};
  std::thread thread_;
};

}  // namespace bv::bench
