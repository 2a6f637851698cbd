// Arbitrary calvor.cfg contents: the reader never crashes and only ever
// accepts values its rules allow.
#include <QByteArray>
#include <QFile>
#include <cstdint>
#include <cstdlib>

#include "base/ioerror.h"
#include "config/config.h"
#include "support/fuzzdir.h"
#include "support/scriptedoperator.h"

using namespace config;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  QTemporaryDir& dir = fuzzDir();
  const QString path = dir.filePath(QStringLiteral("calvor.cfg"));
  {
    // Truncate drops whatever an earlier input left under the same name. The enclosing block
    // closes the file, and so flushes it, before the reader opens it.
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    f.write(reinterpret_cast<const char*>(data), qint64(size));
  }
  MainState s;
  ScriptedOperator op;
  try {
    ReadConfiguration(s, op, path);
  } catch (const IoError&) {
    std::abort();  // a readable file never fails
  }
  if (!s.PortName.isEmpty()) {
    // The size test comes first so that PortName[3] lies inside the string; what passes is COM1 to
    // COM5.
    if (s.PortName.size() != 4 || !s.PortName.startsWith(QStringLiteral("COM")) || s.PortName[3] < u'1' ||
        s.PortName[3] > u'5')
      std::abort();
  }
  if (s.SampleTime > 300) std::abort();
  if (!s.WorkDir.isEmpty() && !DirectoryExists(s.WorkDir)) std::abort();
  const bool complete = !s.PortName.isEmpty() && s.SampleTime != 0 && !s.WorkDir.isEmpty();
  // However many of the three settings are missing, op.asked must hold exactly one entry.
  if (!complete && op.asked.size() != 1) std::abort();
  return 0;
}
