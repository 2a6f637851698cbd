/*
 * Checks station names and builds the path of a station's own calvor.cfg. StationConfigPath
 * inserts the name as it stands, so IsStationName has to accept it first.
 */
#include "config/station.h"

#include "config/config.h"

namespace config {

bool IsStationName(const QString& name) {
  if (name.isEmpty() || name.size() > kMaxStationName) return false;
  for (const QChar c : name) {
    const char16_t u = c.unicode();
    const bool ok = (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'-' ||
                    u == u'_';
    if (!ok) return false;
  }
  return true;
}

QString StationConfigPath(const QString& name, const QString& programDir) {
  const QString home = UserConfigHome();
  const QString base = home.isEmpty() ? programDir : home + QStringLiteral("/calvor");
  // One arg call fills both places in a single pass, so a "%2" inside base stays as it is.
  return QStringLiteral("%1/stations/%2/calvor.cfg").arg(base, name);
}

}  // namespace config
