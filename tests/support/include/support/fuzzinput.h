#pragma once
// How the chart's fuzz targets turn an input into files, kept here so that a
// test can show what their seeds reach. The chart groups records only in a
// file of more than 10,000 records of 20 bytes, fifty times the fuzzer's
// input length, so some inputs have their bytes repeated that far. Checking
// such a grown file costs about a thousand small ones (the general number
// reader goes through every byte of it, three times in the loader's target),
// so one input in 256 grows: those whose bytes add up to a multiple of 256.
// A mutation re-draws that, so grown inputs stay as rare whatever the corpus
// holds. Were growth a byte the fuzzer keeps, grown inputs would fill the
// corpus (every branch they take counts as taken many times, which the
// fuzzer keeps as new) and most inputs would be grown. The leading byte of
// every input is a key, for a seed to set so that it grows or not.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fuzzinput {

// The smallest file whose records the chart groups.
inline constexpr std::size_t kGroupedSize = 20 * 10'001;

// One input in 256: see above.
inline bool grows(const std::uint8_t* data, std::size_t size) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < size; ++i) sum += data[i];
  return sum % 256 == 0;
}

// `chunk` repeated until a file of `before` bytes and it hold kGroupedSize
// bytes; an empty chunk stays empty.
inline std::string grown(std::string_view chunk, std::size_t before) {
  std::string out(chunk);
  if (chunk.empty() || before + out.size() >= kGroupedSize) return out;
  // Whole copies, doubled: a chunk of one byte is not appended 200,000 times.
  const std::size_t copies = (kGroupedSize - before + chunk.size() - 1) / chunk.size();
  out.reserve(copies * chunk.size());
  while (out.size() < copies * chunk.size()) out.append(out, 0, std::min(out.size(), copies * chunk.size() - out.size()));
  return out;
}

// The loader's input: the key, the block byte and the file's bytes.
struct LoaderInput {
  std::size_t block = 1;  // bytes asked of each read
  std::string file;
  bool grown = false;
};

// Needs two bytes at least.
inline LoaderInput loaderInput(const std::uint8_t* data, std::size_t size) {
  LoaderInput in;
  in.grown = grows(data, size) && size > 2;
  const std::string_view body(reinterpret_cast<const char*>(data + 2), size - 2);
  in.file = in.grown ? grown(body, 0) : std::string(body);
  // Small blocks split the records anywhere; in a grown file they are
  // larger, so that it is still read in a few hundred blocks.
  in.block = (1 + data[1] % 64) * (in.grown ? 512 : 1);
  return in;
}

// The follower's input: the key, the number of steps (1..8), then for
// each step its length and its bytes. In a grown input the last step's bytes
// are repeated until the file reaches the grouping.
inline std::vector<std::string> followerSteps(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> steps;
  if (size < 2) return steps;
  const char* rest = reinterpret_cast<const char*>(data + 2);
  std::size_t left = size - 2, file = 0;
  const bool grow = grows(data, size);
  for (int step = 0, count = 1 + data[1] % 8; step < count && left > 0; ++step) {
    const std::size_t n = std::min<std::size_t>(left - 1, std::uint8_t(rest[0]));
    std::string chunk(rest + 1, n);
    rest += n + 1;
    left -= n + 1;
    if (grow && (step == count - 1 || left == 0)) chunk = grown(chunk, file);
    file += chunk.size();
    steps.push_back(std::move(chunk));
  }
  return steps;
}

}  // namespace fuzzinput
