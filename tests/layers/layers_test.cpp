// The libraries form one-way layers. Their include roots already keep a
// library from seeing the headers of one it does not link, but a quoted
// include is also searched beside the including file, and a target that links
// both sides would hide a wrong-way include in a header. So every #include of
// the tree is read and held against the dependency list below.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <map>
#include <vector>

namespace {

// What each layer may include, itself included. The folders' first path
// component names the layer; the codec is a layer of its own inside
// controller/ so that the simulator can use it alone, and so is Modbus RTU
// (controller/modbus/), a protocol on the floor alone.
const std::map<QString, QSet<QString>>& allowed() {
  static const std::map<QString, QSet<QString>> rules = [] {
    std::map<QString, QSet<QString>> r;
    r[u"base"_qs] = {u"base"_qs};
    r[u"codec"_qs] = {u"codec"_qs};
    r[u"config"_qs] = {u"base"_qs, u"config"_qs};
    r[u"modbus"_qs] = {u"base"_qs, u"modbus"_qs};
    r[u"controller"_qs] = {u"base"_qs, u"codec"_qs, u"modbus"_qs, u"config"_qs, u"controller"_qs};
    r[u"records"_qs] = {u"base"_qs, u"records"_qs};
    // The run reaches the controller through its protocol, never a codec by name.
    r[u"acquisition"_qs] = {u"base"_qs, u"controller"_qs, u"records"_qs, u"acquisition"_qs};
    r[u"store"_qs] = {u"base"_qs, u"records"_qs, u"store"_qs};
    r[u"alarms"_qs] = {u"base"_qs, u"records"_qs, u"alarms"_qs};
    r[u"livehold"_qs] = {u"base"_qs, u"records"_qs, u"livehold"_qs};
    r[u"chart"_qs] = {u"base"_qs, u"records"_qs, u"chart"_qs};
    r[u"chartwindow"_qs] = {u"base"_qs, u"records"_qs, u"chart"_qs, u"chartwindow"_qs};
    r[u"dialogs"_qs] = {u"base"_qs, u"config"_qs, u"codec"_qs, u"controller"_qs, u"dialogs"_qs};
    const QSet<QString> production{u"base"_qs,    u"codec"_qs, u"modbus"_qs, u"config"_qs,  u"controller"_qs, u"records"_qs,
                                   u"acquisition"_qs, u"store"_qs, u"alarms"_qs, u"livehold"_qs, u"chart"_qs, u"chartwindow"_qs, u"dialogs"_qs, u"app"_qs};
    r[u"app"_qs] = production;
    r[u"tools"_qs] = {u"codec"_qs, u"tools"_qs};
    QSet<QString> everything = production;
    everything << u"tools"_qs << u"support"_qs;
    r[u"tests"_qs] = everything;
    r[u"bench"_qs] = everything;
    return r;
  }();
  return rules;
}

// The layer a source file belongs to, by its path below the source root.
QString layerOfFile(const QString& relativePath) {
  if (relativePath.startsWith(u"controller/codec/")) return u"codec"_qs;
  if (relativePath.startsWith(u"controller/modbus/")) return u"modbus"_qs;
  return relativePath.section(u'/', 0, 0);
}

// The layer an include names, or empty when it names no folder.
QString layerOfInclude(const QString& include) {
  if (include == u"controller/codec.h") return u"codec"_qs;
  if (include.startsWith(u"controller/modbus")) return u"modbus"_qs;
  if (!include.contains(u'/')) return {};
  return include.section(u'/', 0, 0);
}

bool isGenerated(const QString& include) {
  // uic's headers: AUTOUIC makes them for the target that owns the form.
  static const QRegularExpression ui(QStringLiteral("^ui_[a-z0-9_]+\\.h$"));
  return ui.match(include).hasMatch();
}

// The reason an include breaks the rules, or empty when it keeps them.
QString judge(const QString& file, const QString& include, bool quoted) {
  const auto rules = allowed().find(layerOfFile(file));
  if (rules == allowed().end()) return {};  // not a layer of the program
  if (include.contains(u"..")) return u"climbs out with '..'"_qs;
  const QString target = layerOfInclude(include);
  if (target.isEmpty()) {
    if (!quoted || isGenerated(include)) return {};
    return u"names no folder"_qs;
  }
  // <QtCore/...>, <sys/...>: not a folder of this tree.
  if (!allowed().count(target) && target != u"support") return {};
  if (!rules->second.contains(target)) return u"reaches up into "_qs + target;
  return {};
}

struct Include {
  QString file;
  int line;
  QString text;
  bool quoted;
};

std::vector<Include> includesOf(const QString& root, const QString& relativePath) {
  static const QRegularExpression re(QStringLiteral("^\\s*#\\s*include\\s*([<\"])([^>\"]+)[>\"]"));
  std::vector<Include> out;
  QFile f(root + u'/' + relativePath);
  if (!f.open(QIODevice::ReadOnly)) return out;
  int n = 0;
  while (!f.atEnd()) {
    const QString line = QString::fromUtf8(f.readLine());
    ++n;
    const auto m = re.match(line);
    if (m.hasMatch()) out.push_back({relativePath, n, m.captured(2), m.captured(1) == u"\""});
  }
  return out;
}

TEST(Layers, RulesTellRightFromWrong) {
  struct Case {
    const char* file;
    const char* include;
    bool quoted;
    bool ok;
  } cases[] = {
      {"controller/codec/codec.cpp", "program.h", true, false},
      {"controller/codec/codec.cpp", "app/program.h", true, false},
      {"controller/codec/codec.cpp", "base/mainstate.h", true, false},
      {"controller/posixcomm.cpp", "controller/codec.h", true, true},
      {"controller/protocols.cpp", "controller/modbusrtu.h", true, true},
      {"controller/protocols.cpp", "config/controllerfile.h", true, true},
      {"controller/modbus/rtu.cpp", "controller/codec.h", true, false},
      {"controller/modbus/rtu.cpp", "controller/posixcomm.h", true, false},
      {"controller/modbus/frame.cpp", "base/controllersettings.h", true, true},
      {"acquisition/sampling.cpp", "controller/modbusrtu.h", true, false},
      {"acquisition/sampling.cpp", "controller/codec.h", true, false},
      {"acquisition/sampling.cpp", "controller/protocols.h", true, true},
      {"controller/posixcomm.cpp", "../app/include/app/program.h", true, false},
      {"chartwindow/view.cpp", "acquisition/texts.h", true, false},
      {"chartwindow/view.cpp", "records/runlog.h", true, true},
      {"chartwindow/view.cpp", "chart/loader.h", true, true},
      {"chart/loader.cpp", "chartwindow/view.h", true, false},
      {"acquisition/run.cpp", "chartwindow/view.h", true, false},
      {"config/config.cpp", "controller/portmap.h", true, false},
      {"dialogs/options.cpp", "config/config.h", true, true},
      {"dialogs/options.cpp", "app/shell.h", true, false},
      {"dialogs/options.cpp", "ui_options.h", true, true},
      {"app/shell.cpp", "chartwindow/view.h", true, true},
      {"app/shell.cpp", "support/fakes.h", true, false},
      {"tools/simcontroller.cpp", "controller/codec.h", true, true},
      {"tools/simcontroller.cpp", "controller/posixcomm.h", true, false},
      {"base/clock.h", "acquisition/texts.h", false, false},
      {"base/clock.h", "QDateTime", false, true},
      {"tests/app/startup_test.cpp", "support/fakes.h", true, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(judge(QString::fromLatin1(c.file), QString::fromLatin1(c.include), c.quoted).isEmpty(), c.ok)
        << c.file << " includes " << c.include;
}

TEST(Layers, EveryIncludeOfTheTreeKeepsTheRules) {
  const QString root = qEnvironmentVariable("CALVOR_SOURCE_DIR");
  ASSERT_FALSE(root.isEmpty());
  QStringList violations;
  int files = 0;
  QDirIterator it(root, {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString relative = it.next().mid(root.size() + 1);
    if (relative.startsWith(u"build") || relative.startsWith(u"out/") || relative.startsWith(u".")) continue;
    ++files;
    for (const Include& inc : includesOf(root, relative))
      if (const QString why = judge(inc.file, inc.text, inc.quoted); !why.isEmpty())
        violations << QStringLiteral("%1:%2: %3 %4").arg(inc.file).arg(inc.line).arg(inc.text, why);
  }
  EXPECT_GT(files, 50) << "the source tree was not found at " << root.toStdString();
  EXPECT_TRUE(violations.isEmpty()) << violations.join(u'\n').toStdString();
}

// Temperatures reach people through the one formatter (base/temperature.*),
// so that the unit shown is decided in one place; the captions
// ("Temperature, °C" or "°F") come from it too. Besides it, only the run
// log's own field texts (acquisition/runlogwriter.cpp) write the degree
// sign. Comments may.
bool writesDegreeSign(const QString& file, QString line) {
  if (file == u"base/temperature.cpp" || file == u"acquisition/runlogwriter.cpp") return false;
  if (const qsizetype comment = line.indexOf(u"//"); comment >= 0) line.truncate(comment);
  // The sign itself, or written as \u00B0, \xB0 (of UTF-8's \xC2\xB0) or \260.
  static const QRegularExpression sign(QStringLiteral("\u00B0|") + QStringLiteral(R"(\\u00[bB]0|\\x[bB]0|\\260)"));
  return line.contains(sign);
}

TEST(Layers, DegreeSignTellsFormatterFromHandWritten) {
  const struct {
    const char* file;
    const char* line;
    bool writes;
  } cases[] = {
      {"chart/drawchart.cpp", "return QStringLiteral(\"%1 \u00B0C\").arg(v);", true},
      {"chart/drawchart.cpp", "return QStringLiteral(\"%1 \\u00b0C\").arg(v);", true},
      {"dialogs/batchdlg.ui", "<string>&amp;Thermometer, \u00B0C:</string>", true},
      {"records/hold.cpp", "const char* t = \"\\xC2\\xB0\";", true},
      {"config/plant.h", "  double holdTemperature = 0;  // \u00B0C, one decimal", false},
      // A hand-written caption would stay in °C under °F.
      {"app/shell.cpp", "makeLabel(client, QStringLiteral(\"Temperature, \u00B0C\"), {20, 274, 161, 25});", true},
      {"chartwindow/view.cpp", "YAxisLabel = QStringLiteral(\"Temperature, \\u00B0C\");", true},
      {"base/temperature.cpp", "QString unitSign() { return QStringLiteral(\"\\u00B0C\"); }", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(writesDegreeSign(QLatin1String(c.file), QString::fromUtf8(c.line)), c.writes) << c.line;
}

TEST(Layers, OnlyTheFormatterWritesTheDegreeSign) {
  const QString root = qEnvironmentVariable("CALVOR_SOURCE_DIR");
  ASSERT_FALSE(root.isEmpty());
  QStringList found;
  int files = 0;
  QDirIterator it(root, {QStringLiteral("*.h"), QStringLiteral("*.cpp"), QStringLiteral("*.ui")}, QDir::Files,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString relative = it.next().mid(root.size() + 1);
    const QString layer = layerOfFile(relative);
    if (!allowed().count(layer) || layer == u"tests" || layer == u"bench") continue;
    QFile f(root + u'/' + relative);
    if (!f.open(QIODevice::ReadOnly)) continue;
    ++files;
    for (int n = 1; !f.atEnd(); ++n)
      if (const QString line = QString::fromUtf8(f.readLine()); writesDegreeSign(relative, line))
        found << QStringLiteral("%1:%2: %3").arg(relative).arg(n).arg(line.trimmed());
  }
  EXPECT_GT(files, 50) << "the source tree was not found at " << root.toStdString();
  EXPECT_TRUE(found.isEmpty()) << "write temperatures with base/temperature.h:\n" << found.join(u'\n').toStdString();
}

// A library's include root holds only its own folder, so linking it exposes
// no other library's headers.
TEST(Layers, IncludeRootsHoldOnlyTheirOwnFolder) {
  const QString root = qEnvironmentVariable("CALVOR_SOURCE_DIR");
  const std::pair<const char*, const char*> roots[] = {
      {"base/include", "base"},           {"config/include", "config"},
      {"controller/codec/include", "controller"}, {"controller/include", "controller"},
      {"records/include", "records"},     {"acquisition/include", "acquisition"},
      {"alarms/include", "alarms"},
      {"livehold/include", "livehold"}, {"chart/include", "chart"},         {"chartwindow/include", "chartwindow"},
      {"dialogs/include", "dialogs"},
      {"app/include", "app"},             {"tools/include", "tools"},
      {"tests/support/include", "support"},
  };
  for (const auto& [dir, only] : roots) {
    const QStringList entries = QDir(root + u'/' + QLatin1String(dir)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    EXPECT_EQ(entries, QStringList{QLatin1String(only)}) << dir;
  }
}

}  // namespace
