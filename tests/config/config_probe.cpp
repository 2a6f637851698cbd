// Runs one configuration routine and prints its outcome on one line:
//   write <path> <port> <sampleTime> <workDir> <YES|NO>
//   read <path>          -> the four fields and the number of boxes asked
//   direxists <path>     -> 1 or 0
//   configpath <dir>     -> the chosen configuration path
// A thrown IoError prints "IoError: <message>".
#include <QCoreApplication>
#include <QTextStream>

#include "base/ioerror.h"
#include "config/config.h"
#include "support/scriptedoperator.h"

using namespace config;

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList a = app.arguments();
  QTextStream out(stdout);
  try {
    if (a.size() == 7 && a[1] == QLatin1StringView("write")) {
      MainState s;
      s.ConfigPath = a[2];
      s.PortName = a[3];
      s.SampleTime = std::uint16_t(a[4].toUInt());
      s.WorkDir = a[5];
      s.AutoFileName = a[6] == QLatin1StringView("YES");
      WriteConfiguration(s);
      out << "OK\n";
    } else if (a.size() == 3 && a[1] == QLatin1StringView("read")) {
      MainState s;
      ScriptedOperator op;
      ReadConfiguration(s, op, a[2]);
      out << s.PortName << ' ' << s.SampleTime << ' ' << s.WorkDir << ' ' << (s.AutoFileName ? "YES" : "NO")
          << " boxes=" << op.asked.size() << '\n';
    } else if (a.size() == 3 && a[1] == QLatin1StringView("direxists")) {
      out << (DirectoryExists(a[2]) ? "1" : "0") << '\n';
    } else if (a.size() == 3 && a[1] == QLatin1StringView("configpath")) {
      out << ConfigPathFor(a[2]) << '\n';
    } else {
      out << "usage\n";
      return 2;
    }
  } catch (const IoError& e) {
    out << "IoError: " << e.message() << '\n';
    return 1;
  }
  return 0;
}
