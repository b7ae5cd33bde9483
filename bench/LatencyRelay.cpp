/*
 * Relays loopback connections on one thread that holds each direction's data until its due time.
 * The constructor binds a listener on a kernel-chosen loopback port and starts Loop. Each accepted
 * client gets a Link, with a connect to the target port and two Directions. Loop repeatedly
 * delivers due pieces, drops finished links, then ppolls the stop eventfd, the listener and each
 * link's sockets, with a timeout set by the earliest due piece; it reads readable sockets into
 * time-stamped queues and accepts new clients. Stop signals the eventfd and joins the thread
 * before closing the descriptors.
 */
#include "LatencyRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace bv::bench {

namespace {

using Clock = std::chrono::steady_clock;

// Each wakeup reads at most this much per direction, so a piece holds at most 16 KiB and gets its
// own due time.
constexpr std::size_t kReadPiece = 16 * 1024;
// A direction stops reading while this much waits in it (far more than the
// bytes in flight at the rate cap over the delay).
constexpr std::size_t kMaxQueued = std::size_t{4} << 20;

// A direction's pieces are queued with nondecreasing due times, so delivering from the front keeps
// byte order and sends an end marker after all earlier data.
struct Piece {
  Clock::time_point due;
  std::string bytes;
  bool end = false;  // the sender shut down its side here
};

// One direction of a relayed connection.
struct Direction {
  int from = -1;
  int to = -1;
  std::deque<Piece> queue;
  // Counts the bytes of queued data pieces. It drops only when a whole piece is written, so a
  // partly sent front piece still counts in full.
  std::size_t queued = 0;
  std::size_t offset = 0;      // bytes of the front piece already written
  Clock::time_point linkFree;  // when the rate cap lets the next byte go
  bool readEnded = false;
  bool writeEnded = false;
  bool blocked = false;  // the last write would have blocked: wait for POLLOUT

  // Stops reading after the sender's end and while the queue is at the cap, so the kernel buffers
  // push back on the sender.
  bool WantsRead() const { return !readEnded && queued < kMaxQueued; }
};

struct Link {
  int client = -1;
  int upstream = -1;
  Clock::time_point openAt;  // nothing passes before the handshake's round trip
  Direction up;              // client to server
  Direction down;            // server to client
  bool broken = false;

  // The destructor closes both sockets, so erasing a Link closes its connection.
  bool Done() const { return broken || (up.writeEnded && down.writeEnded); }
  ~Link() {
    if (client >= 0) close(client);
    if (upstream >= 0) close(upstream);
  }
};

int ConnectUpstream(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A blocking connect. The socket stays blocking, so every recv and send on it passes
  // MSG_DONTWAIT instead.
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void Tune(int fd) {
  int yes = 1;
  // Disables Nagle's algorithm so small pieces go out as soon as they fall due, adding no delay
  // beyond the relay's own.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
}

}  // namespace

LatencyRelay::LatencyRelay(RelayOptions options) : options_(options) {
  // Binding port 0 lets the kernel choose a free port, which getsockname reads back. On any
  // failure listenFd_ stays -1, Ok() is false and no thread starts.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, 256) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return;
  }
  // The loop polls this eventfd in slot 0; Stop's write makes it readable and ends the loop.
  stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopFd_ < 0) {
    close(fd);
    return;
  }
  listenFd_ = fd;
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { Loop(); });
}

LatencyRelay::~LatencyRelay() {
  Stop();
}

void LatencyRelay::Stop() {
  // Joining before closing ensures the loop no longer polls these descriptors. After the first
  // call the thread is not joinable and both descriptors are -1, so later calls do nothing.
  if (thread_.joinable()) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(stopFd_, &one, sizeof one);
    thread_.join();
  }
  if (listenFd_ >= 0) close(listenFd_);
  if (stopFd_ >= 0) close(stopFd_);
  listenFd_ = stopFd_ = -1;
}

void LatencyRelay::Loop() {
  const auto oneWay = std::chrono::duration_cast<Clock::duration>(options_.oneWay);
  // Time to send `bytes` at the rate cap. For example, 16,384 bytes at 50e6 bit/s take 131,072 /
  // 50e6 ≈ 2.6 ms; a cap of 0 or less gives zero.
  const auto serialize = [this](std::size_t bytes) {
    if (options_.bitsPerSecond <= 0) return Clock::duration::zero();
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(bytes) * 8 / options_.bitsPerSecond));
  };
  // Reads what `from` has into the direction's queue, due after the rate cap
  // and the delay.
  const auto readInto = [&](Link& link, Direction& d) {
    char buffer[kReadPiece];
    const ssize_t n = recv(d.from, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) link.broken = true;
      return;
    }
    // A piece cannot start before the previous piece has left the link or before the handshake
    // delay ends. With 20 ms one way and a free link, a 16 KiB piece read at t falls due at t +
    // 2.6 ms + 20 ms, and the next piece read right after falls due 2.6 ms later.
    const Clock::time_point start = std::max({Clock::now(), d.linkFree, link.openAt});
    if (n == 0) {
      d.readEnded = true;
      // The end marker takes no sending time but starts no earlier than linkFree, so it falls due
      // after the last data piece.
      d.queue.push_back({start + oneWay, {}, true});
      return;
    }
    d.linkFree = start + serialize(static_cast<std::size_t>(n));
    d.queue.push_back({d.linkFree + oneWay, std::string(buffer, static_cast<std::size_t>(n))});
    d.queued += static_cast<std::size_t>(n);
  };
  // Writes every piece that is due.
  const auto deliver = [](Link& link, Direction& d, Clock::time_point now) {
    while (!d.queue.empty() && !d.writeEnded && !link.broken) {
      Piece& piece = d.queue.front();
      if (piece.due > now) return;
      if (piece.end) {
        // Passes the half-close on by shutting only the writing side of `to`, so the other
        // direction keeps flowing.
        shutdown(d.to, SHUT_WR);
        d.writeEnded = true;
        d.queue.pop_front();
        return;
      }
      const ssize_t n = send(d.to, piece.bytes.data() + d.offset, piece.bytes.size() - d.offset,
                             MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          // Marks the direction blocked so the poll set asks for POLLOUT instead of waking at the
          // due time; offset keeps the partial progress.
          d.blocked = true;
        } else if (errno != EINTR) {
          link.broken = true;
        }
        return;
      }
      d.offset += static_cast<std::size_t>(n);
      if (d.offset == piece.bytes.size()) {
        d.queued -= piece.bytes.size();
        d.offset = 0;
        d.queue.pop_front();
      }
    }
  };

  std::vector<std::unique_ptr<Link>> links;
  std::vector<pollfd> fds;
  for (;;) {
    const Clock::time_point now = Clock::now();
    for (auto& link : links) {
      // Delivering before polling sends the pieces whose due time caused the last wakeup.
      deliver(*link, link->up, now);
      deliver(*link, link->down, now);
    }
    std::erase_if(links, [](const std::unique_ptr<Link>& link) { return link->Done(); });

    // Wait for input, for a blocked write, or for the next piece to fall due.
    fds.clear();
    // Slot order matters: 0 is the eventfd, 1 the listener, and link i owns slots 2+2i (client)
    // and 3+2i (upstream). links does not change between here and the revents loop, and new links
    // are appended only after it.
    fds.push_back({stopFd_, POLLIN, 0});
    fds.push_back({listenFd_, POLLIN, 0});
    Clock::time_point wake = Clock::time_point::max();
    for (const auto& link : links) {
      const auto events = [](const Direction& reading, const Direction& writing) {
        short e = 0;
        if (reading.WantsRead()) e |= POLLIN;
        if (writing.blocked) e |= POLLOUT;
        return e;
      };
      const short clientEvents = events(link->up, link->down);
      const short upstreamEvents = events(link->down, link->up);
      // A socket with no wanted events still gets a slot, holding fd -1, which poll skips; this
      // keeps slot indices aligned with links.
      fds.push_back({clientEvents != 0 ? link->client : -1, clientEvents, 0});
      fds.push_back({upstreamEvents != 0 ? link->upstream : -1, upstreamEvents, 0});
      for (const Direction* d : {&link->up, &link->down}) {
        // Blocked directions wait for POLLOUT and ended ones have nothing left to deliver, so
        // neither sets the timeout.
        if (!d->queue.empty() && !d->blocked && !d->writeEnded) {
          wake = std::min(wake, d->queue.front().due);
        }
      }
    }
    timespec timeout{};
    timespec* limit = nullptr;
    if (wake != Clock::time_point::max()) {
      // A due time already past gives a zero timeout, so ppoll returns at once; with nothing
      // queued, the wait has no limit.
      const auto wait = std::max(Clock::duration::zero(), wake - Clock::now());
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
      timeout.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
      timeout.tv_nsec = static_cast<long>(ns % 1'000'000'000);
      limit = &timeout;
    }
    // Any ppoll error other than EINTR ends the loop and, with it, every connection.
    if (ppoll(fds.data(), fds.size(), limit, nullptr) < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) break;

    for (std::size_t i = 0; i < links.size(); ++i) {
      Link& link = *links[i];
      const short clientSeen = fds[2 + 2 * i].revents;
      const short upstreamSeen = fds[3 + 2 * i].revents;
      if (clientSeen & POLLOUT) link.down.blocked = false;
      if (upstreamSeen & POLLOUT) link.up.blocked = false;
      // POLLHUP and POLLERR also lead to a read, whose 0 or error result records the end or marks
      // the link broken.
      if ((clientSeen & (POLLIN | POLLHUP | POLLERR)) && link.up.WantsRead()) {
        readInto(link, link.up);
      }
      if ((upstreamSeen & (POLLIN | POLLHUP | POLLERR)) && link.down.WantsRead()) {
        readInto(link, link.down);
      }
      if ((clientSeen | upstreamSeen) & POLLERR) link.broken = true;
    }

    if (fds[1].revents & POLLIN) {
      for (;;) {
        // The listener is nonblocking, so this loop drains every pending connection and stops when
        // accept4 fails.
        const int client = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client < 0) break;
        // The count rises before the upstream connect, so a client whose upstream cannot be
        // reached is counted too.
        accepted_.fetch_add(1);
        auto link = std::make_unique<Link>();
        link->client = client;
        link->upstream = ConnectUpstream(options_.targetPort);
        if (link->upstream < 0) continue;  // the Link closes the client
        Tune(client);
        Tune(link->upstream);
        // With the handshake option, no byte passes in either direction before two one-way delays,
        // e.g. 40 ms with the default 20 ms.
        link->openAt =
            Clock::now() + (options_.handshakeRoundTrip ? 2 * oneWay : Clock::duration::zero());
        link->up.from = link->down.to = client;
        link->up.to = link->down.from = link->upstream;
        links.push_back(std::move(link));
      }
    }
  }
  // Destroying the remaining links closes every relayed socket once the loop ends.
  links.clear();
}

}  // namespace bv::bench
