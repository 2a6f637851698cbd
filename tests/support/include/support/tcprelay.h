#pragma once
// A TCP relay on 127.0.0.1 between a client and a server, on a thread of its
// own, that a test can turn: forward, stall (keep the connections but pass
// nothing on), refuse (no one listens: connections are refused) and reset
// (every connection is cut with a TCP reset). Refusing also cuts the
// connections that were made, as a server that went away would. It keeps
// every byte a client sent, for a test that looks for what must not cross.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TcpRelay {
 public:
  enum class Mode { Forward, Stall, Refuse };

  explicit TcpRelay(int serverPort, Mode mode = Mode::Forward) : serverPort_(serverPort), mode_(mode) {
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    listen_ = listeningSocket();
    sockaddr_in a = loopback(0);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // A bound socket that does not listen refuses connections.
    if (mode != Mode::Refuse) ::listen(listen_, 64);
    listening_ = mode != Mode::Refuse;
    thread_ = std::thread([this] { loop(); });
  }
  ~TcpRelay() {
    stop_ = true;
    poke();
    thread_.join();
    for (const Pair& p : pairs_) ::close(p.client), ::close(p.server);
    ::close(listen_);
    ::close(wake_);
  }
  int port() const { return port_; }

  void setMode(Mode m) {
    mode_ = m;
    poke();
  }
  // Cuts every connection with a reset.
  void reset() {
    resetAll_ = true;
    poke();
  }
  int accepted() const { return accepted_; }
  // Everything the clients sent so far, connections one after the other.
  std::string fromClients() const {
    const std::lock_guard lock(sentMutex_);
    return sent_;
  }

 private:
  // SO_REUSEADDR, so that a refusing relay can bind its port again while the
  // connections accepted on it wind down.
  static int listeningSocket() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    return fd;
  }
  static sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(std::uint16_t(port));
    return a;
  }
  struct Pair {
    int client, server;
  };
  void poke() {
    eventfd_write(wake_, 1);
  }
  static void hardClose(int fd) {
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
  }
  int connectServer() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(serverPort_);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  void loop() {
    char buf[65536];
    while (!stop_) {
      const Mode mode = mode_;
      if (mode == Mode::Refuse && listening_) {
        for (const Pair& p : pairs_) hardClose(p.client), hardClose(p.server);
        pairs_.clear();
        // Listening cannot be undone on a socket: make a new one on the port.
        ::close(listen_);
        listen_ = listeningSocket();
        bound_ = false;
        listening_ = false;
      }
      // A program started just before (its fork holds the old socket until
      // it execs) keeps the port a moment: bind again until it is free, and
      // never listen unbound, which would take another port.
      if (!bound_) {
        sockaddr_in a = loopback(port_);
        bound_ = ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      }
      if (mode != Mode::Refuse && !listening_ && bound_) {
        ::listen(listen_, 64);
        listening_ = true;
      }
      if (resetAll_.exchange(false)) {
        for (const Pair& p : pairs_) hardClose(p.client), hardClose(p.server);
        pairs_.clear();
      }
      // A socket that does not listen is left out (poll would report it hung up at once).
      std::vector<pollfd> fds{{wake_, POLLIN, 0}, {listening_ ? listen_ : -1, POLLIN, 0}};
      if (mode == Mode::Forward)
        for (const Pair& p : pairs_) fds.push_back({p.client, POLLIN, 0}), fds.push_back({p.server, POLLIN, 0});
      const std::size_t polled = mode == Mode::Forward ? pairs_.size() : 0;
      ::poll(fds.data(), fds.size(), bound_ ? 200 : 20);
      if (fds[0].revents & POLLIN) {
        eventfd_t v;
        eventfd_read(wake_, &v);
      }
      if (fds[1].revents & POLLIN) {
        const int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) {
          ++accepted_;
          const int s = connectServer();
          if (s < 0) ::close(c);
          else pairs_.push_back({c, s});
        }
      }
      if (mode != Mode::Forward) continue;
      std::vector<std::size_t> dead;
      for (std::size_t i = 0; i < polled; ++i) {  // a pair accepted just now waits for the next poll
        const pollfd& in = fds[2 + 2 * i];
        const pollfd& out = fds[3 + 2 * i];
        bool gone = false;
        if (in.revents & (POLLIN | POLLHUP | POLLERR)) {
          const ssize_t n = ::read(pairs_[i].client, buf, sizeof buf);
          if (n > 0) {
            const std::lock_guard lock(sentMutex_);
            sent_.append(buf, size_t(n));
          }
          if (n <= 0 || ::send(pairs_[i].server, buf, size_t(n), MSG_NOSIGNAL) != n) gone = true;
        }
        if (!gone && (out.revents & (POLLIN | POLLHUP | POLLERR))) {
          const ssize_t n = ::read(pairs_[i].server, buf, sizeof buf);
          if (n <= 0 || ::send(pairs_[i].client, buf, size_t(n), MSG_NOSIGNAL) != n) gone = true;
        }
        if (gone) dead.push_back(i);
      }
      for (auto it = dead.rbegin(); it != dead.rend(); ++it) {
        ::close(pairs_[*it].client);
        ::close(pairs_[*it].server);
        pairs_.erase(pairs_.begin() + std::ptrdiff_t(*it));
      }
    }
  }

  int serverPort_;
  int port_ = 0;
  int listen_ = -1, wake_ = -1;
  bool listening_ = false, bound_ = true;
  std::atomic<Mode> mode_;
  std::atomic<bool> stop_{false}, resetAll_{false};
  std::atomic<int> accepted_{0};
  std::vector<Pair> pairs_;  // the relay's thread only
  mutable std::mutex sentMutex_;
  std::string sent_;
  std::thread thread_;
};
