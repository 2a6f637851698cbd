// Writes a realistic temperature data file: pasteurization cycles (heating,
// holding near 75 degrees with controller ripple, cooling, idle), one record
// every few seconds, the time of day running over midnight as a long run
// would. Usage: gen_datafile <records> <path> [seconds between records]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <records> <path> [seconds between records]\n", argv[0]);
    return 2;
  }
  const long long count = std::atoll(argv[1]);
  const int step = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  std::FILE* out = std::fopen(argv[2], "wb");
  if (!out) {
    std::perror(argv[2]);
    return 1;
  }
  std::mt19937 rng(1997);
  std::normal_distribution<double> noise(0.0, 0.15);
  std::vector<char> buf;
  buf.reserve(1 << 22);
  long long t = 6 * 3600;  // first record at 06:00:00
  const int cycle = 3 * 3600;  // one batch every three hours
  for (long long i = 0; i < count; ++i, t += step) {
    const double c = double(t % cycle) / cycle;
    double v;
    if (c < 0.25)
      v = 12 + (75 - 12) * (c / 0.25);  // heating
    else if (c < 0.6)
      v = 75 + 0.6 * std::sin(t / 40.0);  // holding
    else if (c < 0.8)
      v = 75 - (75 - 8) * ((c - 0.6) / 0.2);  // cooling
    else
      v = 8;
    v += noise(rng);
    // A zero average is never written; the writer rounds to one decimal.
    if (std::fabs(v) < 0.05) v = 0.1;
    const long long day = t % 86400;
    char line[64];
    const int n = std::snprintf(line, sizeof line, "%02lld %02lld %02lld%10.1f\r\n", day / 3600, day / 60 % 60,
                                day % 60, v);
    buf.insert(buf.end(), line, line + n);
    if (buf.size() > (1 << 22) - 64) {
      std::fwrite(buf.data(), 1, buf.size(), out);
      buf.clear();
    }
  }
  std::fwrite(buf.data(), 1, buf.size(), out);
  return std::fclose(out) == 0 ? 0 : 1;
}
