#pragma once
// Splits [0, n) into contiguous chunks run on worker threads. Small inputs
// stay on the calling thread, where starting threads would cost more than
// the work.
#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

namespace records::detail {

template <class Fn>  // fn(begin, end, chunkIndex)
void parallelChunks(std::size_t n, std::size_t minPerChunk, Fn fn) {
  const std::size_t hw = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t chunks = std::clamp<std::size_t>(n / std::max<std::size_t>(minPerChunk, 1), 1, std::min<std::size_t>(hw, 32));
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

// The number of chunks parallelChunks will use, for per-chunk results.
inline std::size_t chunkCount(std::size_t n, std::size_t minPerChunk) {
  const std::size_t hw = std::max(1u, std::thread::hardware_concurrency());
  return std::clamp<std::size_t>(n / std::max<std::size_t>(minPerChunk, 1), 1, std::min<std::size_t>(hw, 32));
}

}  // namespace records::detail
