// The libraries form one-way layers. Their include roots already keep a
// library from seeing the headers of one it does not link, but a quoted
// include is also searched beside the including file, and a target that links
// both sides would hide a wrong-way include in a header. So every #include of
// the tree is read and held against the dependency graph. The graph is the
// target links': CMake writes it out (layers.txt in the build folder), and
// the README's layout table is held against it too.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <vector>

namespace {

// A layer: the folder a library's include root lies in ("controller/codec"),
// named by its last part ("codec"). It may include its own headers and
// those of the libraries its target links by name, not those they link in
// turn (the run reaches the controller through its protocol, never a codec
// by name). Libraries with one include root (the simulator's) are one layer.
struct Layer {
  QString name;
  QString folder;         // below the source root
  QString root;           // the include root, below the source root
  QString includeFolder;  // the one folder inside the root
  QSet<QString> uses;     // the layers it links, itself not among them
};

// tests/ and bench/ may use every layer and the test support, whose headers
// (tests/support/include/support/) no layer of the program may use.
const QString kSupport = QStringLiteral("support");
bool usesEverything(const QString& file) { return file.startsWith(u"tests/") || file.startsWith(u"bench/"); }

struct Graph {
  std::vector<Layer> layers;            // as CMake defines them, the floor first
  QHash<QString, QString> headerLayer;  // "controller/codec.h": "codec"
  QStringList problems;                 // the lines of layers.txt it could not take

  const Layer* named(const QString& name) const {
    for (const Layer& l : layers)
      if (l.name == name) return &l;
    return nullptr;
  }
  const Layer* inFolder(const QString& folder) const {
    for (const Layer& l : layers)
      if (l.folder == folder) return &l;
    return nullptr;
  }
  // The layer a source file belongs to, by its path below the source root:
  // the one with the longest folder that holds it.
  const Layer* ofFile(const QString& relativePath) const {
    const Layer* best = nullptr;
    for (const Layer& l : layers)
      if (relativePath.startsWith(l.folder + u'/') && (!best || l.folder.size() > best->folder.size())) best = &l;
    return best;
  }
  bool isIncludeFolder(const QString& folder) const {
    for (const Layer& l : layers)
      if (l.includeFolder == folder) return true;
    return false;
  }
};

// layers.txt holds a line for each library: "NAME<tab>ROOT<tab>FOLDER<tab>LINKS",
// the links separated by blanks. A layer's headers are those in its root's
// folder below `sourceRoot`.
Graph readGraph(const QByteArray& text, const QString& sourceRoot) {
  Graph g;
  QHash<QString, QString> layerOfLibrary;
  std::vector<QStringList> links;  // of each layer
  for (const QByteArray& line : text.split('\n')) {
    if (line.isEmpty()) continue;
    const QStringList f = QString::fromUtf8(line).split(u'\t');
    if (f.size() != 4 || !f[1].endsWith(u"/include")) {
      g.problems << QString::fromUtf8(line);
      continue;
    }
    const QString folder = f[1].chopped(int(qstrlen("/include")));
    const Layer* layer = g.inFolder(folder);
    if (!layer) {
      g.layers.push_back({folder.section(u'/', -1), folder, f[1], f[2], {}});
      links.emplace_back();
      layer = &g.layers.back();
    }
    layerOfLibrary[f[0]] = layer->name;
    links[std::size_t(layer - g.layers.data())] << f[3].split(u' ', Qt::SkipEmptyParts);
  }
  for (std::size_t i = 0; i < g.layers.size(); ++i) {
    Layer& l = g.layers[i];
    for (const QString& library : links[i])
      if (const QString used = layerOfLibrary.value(library); !used.isEmpty() && used != l.name) l.uses << used;
    const QDir headers(sourceRoot + u'/' + l.root + u'/' + l.includeFolder);
    for (const QString& h : headers.entryList({QStringLiteral("*.h")}, QDir::Files))
      g.headerLayer[l.includeFolder + u'/' + h] = l.name;
  }
  return g;
}

const Graph& graph() {
  static const Graph g = [] {
    QFile f(QStringLiteral(CALVOR_LAYERS_FILE));
    const QByteArray text = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    return readGraph(text, qEnvironmentVariable("CALVOR_SOURCE_DIR"));
  }();
  return g;
}

bool isGenerated(const QString& include) {
  // uic's headers: AUTOUIC makes them for the target that owns the form.
  static const QRegularExpression ui(QStringLiteral("^ui_[a-z0-9_]+\\.h$"));
  return ui.match(include).hasMatch();
}

// The reason an include breaks the rules, or empty when it keeps them.
QString judge(const QString& file, const QString& include, bool quoted) {
  const Graph& g = graph();
  const Layer* from = g.ofFile(file);
  if (!from && !usesEverything(file)) return {};  // not a layer of the program
  if (include.contains(u"..")) return u"climbs out with '..'"_qs;
  if (!include.contains(u'/')) {
    if (!quoted || isGenerated(include)) return {};
    return u"names no folder"_qs;
  }
  const QString folder = include.section(u'/', 0, 0);
  const QString target = folder == kSupport ? kSupport : g.headerLayer.value(include);
  if (target.isEmpty()) {
    // <QtCore/...>, <sys/...>: not a folder of this tree.
    if (!g.isIncludeFolder(folder)) return {};
    return u"names no header of the tree"_qs;
  }
  if (usesEverything(file) || target == from->name || from->uses.contains(target)) return {};
  return u"reaches up into "_qs + target;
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
      {"tests/app/startup_test.cpp", "tools/simcontroller.h", true, true},
      {"store/uploader.cpp", "records/runlog.h", true, true},
      {"store/uploader.cpp", "chart/loader.h", true, false},
      {"store/uploader.cpp", "acquisition/runlogwriter.h", true, false},
      {"alarms/watch.cpp", "store/status.h", true, false},
      {"dialogs/options.cpp", "controller/codec.h", true, false},
      {"app/shell.cpp", "controller/codec.h", true, true},
      {"app/shell.cpp", "controller/nosuch.h", true, false},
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
    if (!graph().ofFile(relative)) continue;  // the program's own libraries only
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
  std::vector<std::pair<QString, QString>> roots{{QStringLiteral("tests/support/include"), kSupport}};
  for (const Layer& l : graph().layers) roots.emplace_back(l.root, l.includeFolder);
  for (const auto& [dir, only] : roots) {
    const QStringList entries = QDir(root + u'/' + dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    EXPECT_EQ(entries, QStringList{only}) << dir.toStdString();
  }
}

// The graph as CMake wrote it: every library with its include root, each
// layer defined after the layers it uses.
TEST(Layers, TheGraphComesFromTheTargetLinks) {
  const Graph& g = graph();
  EXPECT_TRUE(g.problems.isEmpty()) << g.problems.join(u'\n').toStdString();
  ASSERT_GE(g.layers.size(), 10u) << "no graph in " CALVOR_LAYERS_FILE;
  for (const char* name : {"base", "codec", "modbus", "controller", "store", "app", "tools"})
    EXPECT_NE(g.named(QString::fromLatin1(name)), nullptr) << name;
  EXPECT_EQ(g.headerLayer.value(QStringLiteral("store/uploader.h")), u"store"_qs);
  EXPECT_EQ(g.headerLayer.value(QStringLiteral("controller/codec.h")), u"codec"_qs);
  EXPECT_EQ(g.headerLayer.value(QStringLiteral("controller/modbusrtu.h")), u"modbus"_qs);
  QSet<QString> defined;
  for (const Layer& l : g.layers) {
    for (const QString& used : l.uses)
      EXPECT_TRUE(defined.contains(used)) << l.name.toStdString() << " uses " << used.toStdString() << ", defined later";
    defined << l.name;
  }
}

// What is wrong with the layout table ("| Folder | Library | What it holds |
// May use |") in `text` against the graph. A folder's "May use" names the
// layers its libraries link, each with its row above ("nothing"; "everything
// above": the layers of every row above), and may add outside libraries
// ("Qt Core", "libmodbus"); tests/ and bench/ use everything. Every layer
// has its row.
QStringList layoutTableProblems(const QString& text, const Graph& g) {
  const QStringList lines = text.split(u'\n');
  const qsizetype at = lines.indexOf(QStringLiteral("| Folder | Library | What it holds | May use |"));
  if (at < 0) return {QStringLiteral("no layout table")};
  QStringList problems;
  QStringList above;
  for (qsizetype i = at + 2; i < lines.size() && lines[i].startsWith(u'|'); ++i) {
    const QStringList cells = lines[i].split(u'|');
    if (cells.size() != 6) {
      problems << QStringLiteral("not four cells: ") + lines[i];
      continue;
    }
    const QString folder = cells[1].trimmed().remove(u'`');
    const QString mayUse = cells[4].trimmed();
    if (folder == u"tests/" || folder == u"bench/") {
      if (mayUse != u"everything") problems << folder + QStringLiteral(" may use everything, not ") + mayUse;
      continue;
    }
    const Layer* layer = folder.endsWith(u'/') ? g.inFolder(folder.chopped(1)) : nullptr;
    if (!layer) {
      problems << folder + QStringLiteral(" has a row but no library of its own");
      continue;
    }
    QSet<QString> named;
    if (mayUse == u"everything above") {
      named = QSet<QString>(above.begin(), above.end());
    } else if (mayUse != u"nothing") {
      for (const QString& word : mayUse.split(QStringLiteral(", "))) {
        if (g.named(word)) {
          named << word;
          if (!above.contains(word))
            problems << folder + QStringLiteral(" uses ") + word + QStringLiteral(", whose row is not above it");
        } else if (!word.startsWith(u"Qt ") && !word.startsWith(u"lib")) {
          problems << folder + QStringLiteral(" names ") + word + QStringLiteral(", which is no layer");
        }
      }
    }
    for (const QString& l : layer->uses - named)
      problems << folder + QStringLiteral(" links ") + l + QStringLiteral(", its row does not say so");
    for (const QString& l : named - layer->uses)
      problems << folder + QStringLiteral(" does not link ") + l + QStringLiteral(", its row says it may use it");
    above << layer->name;
  }
  for (const Layer& l : g.layers)
    if (!above.contains(l.name)) problems << l.folder + QStringLiteral("/ has no row");
  return problems;
}

TEST(Layers, LayoutTableRulesTellRightFromWrong) {
  const Graph g = readGraph("calvor_base\tbase/include\tbase\tQt6::Core\n"
                            "calvor_codec\tcontroller/codec/include\tcontroller\t\n"
                            "calvor_controller\tcontroller/include\tcontroller\tcalvor_codec calvor_base Qt6::Core\n"
                            "calvor_app\tapp/include\tapp\tcalvor_controller calvor_codec calvor_base Qt6::Widgets\n",
                            {});
  const QString head = QStringLiteral("| Folder | Library | What it holds | May use |\n|---|---|---|---|\n");
  const QString base = QStringLiteral("| `base/` | `calvor_base` | the floor | Qt Core |\n");
  const QString codec = QStringLiteral("| `controller/codec/` | `calvor_codec` | frames | nothing |\n");
  const QString controller = QStringLiteral("| `controller/` | `calvor_controller` | the link | base, codec |\n");
  const QString app = QStringLiteral("| `app/` | `calvor_app` | the top | everything above |\n");
  const QString tests = QStringLiteral("| `tests/` | | the tests | everything |\n");
  const struct {
    const char* what;
    QString table;
    const char* problem;  // the first one; none: the table holds
  } cases[] = {
      {"as linked", head + base + codec + controller + app + tests + QStringLiteral("\nAfter the table.\n"), nullptr},
      {"a link left out", head + base + codec + QStringLiteral("| `controller/` | | x | base |\n") + app,
       "controller/ links codec, its row does not say so"},
      {"a use not linked", head + base + QStringLiteral("| `controller/codec/` | | x | base |\n") + controller + app,
       "controller/codec/ does not link base, its row says it may use it"},
      {"a use below", head + base + controller + codec + app, "controller/ uses codec, whose row is not above it"},
      {"a misspelt layer", head + base + codec + QStringLiteral("| `controller/` | | x | base, codek |\n") + app,
       "controller/ names codek, which is no layer"},
      {"a layer without a row", head + base + codec + controller, "app/ has no row"},
      {"a row without a library", head + base + codec + controller + app + QStringLiteral("| `old/` | | x | base |\n"),
       "old/ has a row but no library of its own"},
      {"the tests narrowed", head + base + codec + controller + app + QStringLiteral("| `tests/` | | x | base |\n"),
       "tests/ may use everything, not base"},
      {"no table", QStringLiteral("# Calvor\n"), "no layout table"},
  };
  for (const auto& c : cases) {
    const QStringList problems = layoutTableProblems(c.table, g);
    if (!c.problem) {
      EXPECT_TRUE(problems.isEmpty()) << c.what << ": " << problems.join(u'|').toStdString();
    } else {
      ASSERT_FALSE(problems.isEmpty()) << c.what;
      EXPECT_EQ(problems.first(), QString::fromLatin1(c.problem)) << c.what;
    }
  }
}

// The docs' layout table says what the target links state.
TEST(Layers, TheLayoutTableSaysWhatTheTargetsLink) {
  const QString root = qEnvironmentVariable("CALVOR_SOURCE_DIR");
  int tables = 0;
  for (const char* doc : {"README.md", "docs/architecture.md"}) {
    QFile f(root + u'/' + QLatin1String(doc));
    if (!f.open(QIODevice::ReadOnly)) continue;
    const QString text = QString::fromUtf8(f.readAll());
    if (!text.contains(QStringLiteral("| Folder | Library | What it holds | May use |"))) continue;
    ++tables;
    const QStringList problems = layoutTableProblems(text, graph());
    EXPECT_TRUE(problems.isEmpty()) << doc << ":\n" << problems.join(u'\n').toStdString();
  }
  EXPECT_EQ(tables, 1) << "the layout table belongs in README.md or docs/architecture.md, once";
}

}  // namespace
