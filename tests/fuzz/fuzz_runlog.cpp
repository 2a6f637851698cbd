// Arbitrary bytes as a data file and its run log: the reader, Verify and a
// Sealer opened on them end with an outcome, and every entry the reader
// accepts is written back as a line that reads as the same entry.
#include <cstdint>
#include <cstdlib>

#include "records/hold.h"
#include "records/seal.h"

using namespace records;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size < 1) return 0;
  // The first byte says where the data file ends and the log begins.
  const std::size_t split = std::min<std::size_t>(bytes[0], size - 1);
  const QByteArray data(reinterpret_cast<const char*>(bytes) + 1, static_cast<qsizetype>(split));
  const QByteArray log(reinterpret_cast<const char*>(bytes) + 1 + split, static_cast<qsizetype>(size - 1 - split));

  const RunLog read = readRunLog(log);
  for (const Entry& e : read.entries) {
    const QByteArray line = formatLine(e.time, e.payload, kFirstPrev);
    const RunLog again = readRunLog(line);
    if (again.entries.size() != 1 || formatLine(again.entries[0].time, again.entries[0].payload, kFirstPrev) != line)
      std::abort();
  }
  const HoldReport hold = evaluateHold(read, joinRecords(readDataRecords(data), read));
  if (hold.statement.isEmpty()) std::abort();

  static const SigningKey key = SigningKey::fromSeed({1});
  const VerifyResult r = verify({data, log, key.publicKey(), {}, {}});
  if (r.sentence.isEmpty() || r.exitStatus < 0 || r.exitStatus > 5) std::abort();
  const SealerStart s = Sealer::open(data, log, {key, {}, QStringLiteral("f.dat"), QStringLiteral("fuzz"), Stamp{}});
  // Whatever the files held, what the Sealer appends seals every whole
  // line it found: nothing is left "not sealed" but a cut last record.
  if (s.sealer && (data.isEmpty() || data.endsWith('\n')) && verify({data, log + s.bytes, key.publicKey(), {}, {}}).outcome == Outcome::NotSealed) std::abort();
  return 0;
}
