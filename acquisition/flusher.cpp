#include "acquisition/flusher.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "base/filelayer.h"

namespace acquisition {

Flusher::Flusher(FileLayer& files) : files_(files) {}

Flusher::~Flusher() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void Flusher::queue(int fd, std::uint64_t tag) {
  {
    std::lock_guard lock(mutex_);
    if (!worker_.joinable()) worker_ = std::thread([this] { loop(); });
    pending_.emplace_back(fd, tag);
  }
  wake_.notify_one();
}

void Flusher::takeDone(std::vector<Done>& out) {
  std::lock_guard lock(mutex_);
  // Copied out rather than handed over: the worker keeps its buffer, so no
  // memory moves between the threads with every flush.
  out.insert(out.end(), done_.begin(), done_.end());
  done_.clear();
}

void Flusher::waitIdle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return pending_.empty() && !busy_; });
}

void Flusher::loop() {
  std::unique_lock lock(mutex_);
  std::vector<std::pair<int, std::uint64_t>> batch;
  std::vector<Done> results;
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
    if (pending_.empty()) break;  // stopping, and every flush is done
    // Everything queued so far goes at once: one flush of a file covers every
    // line written to it before, so a slow disk cannot build up a backlog.
    batch.assign(pending_.begin(), pending_.end());
    pending_.clear();
    busy_ = true;
    lock.unlock();
    results.clear();
    flushBatch(batch, results);
    lock.lock();
    done_.insert(done_.end(), results.begin(), results.end());
    busy_ = false;
    if (pending_.empty()) idle_.notify_all();
  }
  idle_.notify_all();
}

void Flusher::flushBatch(const std::vector<std::pair<int, std::uint64_t>>& batch, std::vector<Done>& results) {
  struct Flushed {
    dev_t dev;
    ino_t ino;
    int error;
  };
  std::vector<Flushed> files;
  for (const auto& [fd, tag] : batch) {
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    int error = -1;
    for (const Flushed& f : files)
      if (known && f.dev == st.st_dev && f.ino == st.st_ino) error = f.error;
    if (error < 0) {
      error = files_.sync(fd) == 0 ? 0 : errno;
      if (flushRefused(error)) error = 0;
      if (known) files.push_back({st.st_dev, st.st_ino, error});
    }
    // A close that fails after a good flush can still have lost the data.
    if (files_.close(fd) != 0 && error == 0) error = errno;
    results.push_back({tag, error});
  }
}

}  // namespace acquisition
