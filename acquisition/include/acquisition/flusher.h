#pragma once
// Flushes files to the disk in the background. A flush can take seconds on a
// USB stick or a network folder, and the sampling tick must not wait for it.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

class FileLayer;

namespace acquisition {

class Flusher {
 public:
  explicit Flusher(FileLayer& files);
  // Finishes every queued flush first.
  ~Flusher();
  Flusher(const Flusher&) = delete;
  Flusher& operator=(const Flusher&) = delete;

  // Flushes `fd`, a descriptor the flusher now owns and closes afterwards;
  // `tag` comes back with the outcome.
  void queue(int fd, std::uint64_t tag);

  struct Done {
    std::uint64_t tag;
    int error;  // 0 when the data reached the disk, or the file cannot be flushed at all
  };
  // Adds the flushes finished since the last call to `out`, in the order
  // they were queued.
  void takeDone(std::vector<Done>& out);
  // Blocks until every queued flush has finished.
  void waitIdle();

 private:
  void loop();
  void flushBatch(const std::vector<std::pair<int, std::uint64_t>>& batch, std::vector<Done>& results);

  FileLayer& files_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::pair<int, std::uint64_t>> pending_;
  std::vector<Done> done_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread worker_;  // started with the first flush
};

// Special files such as /dev/null cannot be flushed; nothing is lost there.
inline bool flushRefused(int err) { return err == EINVAL || err == EROFS; }

}  // namespace acquisition
