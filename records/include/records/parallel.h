#pragma once
// Splits [0, n) into contiguous chunks run on worker threads. Small inputs
// stay on the calling thread, where starting threads would cost more than
// the work.
#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

namespace records::detail {

// The processor count, asked once: the library reads it from a system file
// on every call, and a check of a small log splits its work many times.
inline std::size_t workerLimit() {
  static const std::size_t hw = std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), 32);
  return hw;
}

// The number of chunks parallelChunks will use, for per-chunk results.
inline std::size_t chunkCount(std::size_t n, std::size_t minPerChunk) {
  return std::clamp<std::size_t>(n / std::max<std::size_t>(minPerChunk, 1), 1, workerLimit());
}

template <class Fn>  // fn(begin, end, chunkIndex)
void parallelChunks(std::size_t n, std::size_t minPerChunk, Fn fn) {
  const std::size_t chunks = chunkCount(n, minPerChunk);
  if (chunks <= 1) {
    fn(std::size_t{0}, n, std::size_t{0});
    return;
  }
  std::vector<std::thread> threads;
  threads.reserve(chunks - 1);
  for (std::size_t c = 1; c < chunks; ++c)
    threads.emplace_back([=, &fn] { fn(n * c / chunks, n * (c + 1) / chunks, c); });
  fn(0, n / chunks, 0);
  for (auto& t : threads) t.join();
}

}  // namespace records::detail
