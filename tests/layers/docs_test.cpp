// Every relative link of the documentation leads somewhere: the file it
// names exists, and a #section of a Markdown file is one of its headings (as
// the usual Markdown viewers make a heading's anchor: lower case, blanks as
// hyphens, other punctuation left out). Links out of the tree (http, mailto)
// and text in code are not looked at.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

namespace {

QString anchorOf(const QString& heading) {
  QString out;
  for (const QChar c : heading.trimmed()) {
    if (c.isLetterOrNumber()) out += c.toLower();
    else if (c == u' ' || c == u'-') out += u'-';
    else if (c == u'_') out += c;
  }
  return out;
}

// The Markdown text outside code: fenced blocks, indented blocks and code spans left out.
QStringList proseLines(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  QStringList out;
  bool fenced = false;
  static const QRegularExpression span(QStringLiteral("`[^`]*`"));
  for (QString line : QString::fromUtf8(f.readAll()).split(u'\n')) {
    if (line.trimmed().startsWith(QStringLiteral("```"))) {
      fenced = !fenced;
      continue;
    }
    if (fenced || line.startsWith(QStringLiteral("    "))) continue;
    out << line.remove(span);
  }
  return out;
}

QSet<QString> anchorsOf(const QString& path) {
  QSet<QString> out;
  for (const QString& line : proseLines(path))
    if (line.startsWith(u'#')) out << anchorOf(QString(line).remove(QRegularExpression(QStringLiteral("^#+"))));
  return out;
}

TEST(Docs, EveryRelativeLinkLeadsToAFileAndASectionOfIt) {
  const QString root = qEnvironmentVariable("CALVOR_SOURCE_DIR");
  ASSERT_FALSE(root.isEmpty());
  static const QRegularExpression link(QStringLiteral("\\]\\(([^)\\s]+)\\)"));
  int links = 0;
  QDirIterator it(root, {QStringLiteral("*.md")}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString md = it.next();
    const QString rel = QDir(root).relativeFilePath(md);
    if (rel.startsWith(QStringLiteral("build")) || rel.startsWith(u'.')) continue;
    for (const QString& line : proseLines(md)) {
      for (auto m = link.globalMatch(line); m.hasNext();) {
        const QString target = m.next().captured(1);
        if (target.contains(QStringLiteral("://")) || target.startsWith(QStringLiteral("mailto:"))) continue;
        ++links;
        const QString file = target.section(u'#', 0, 0), anchor = target.section(u'#', 1);
        const QString path = file.isEmpty() ? md : QFileInfo(md).dir().filePath(file);
        EXPECT_TRUE(QFileInfo::exists(path)) << rel.toStdString() << ": " << target.toStdString() << " leads nowhere";
        if (!anchor.isEmpty() && path.endsWith(QStringLiteral(".md")) && QFileInfo::exists(path)) {
          EXPECT_TRUE(anchorsOf(path).contains(anchor))
              << rel.toStdString() << ": " << target.toStdString() << " names no section of " << file.toStdString();
        }
      }
    }
  }
  EXPECT_GT(links, 20) << "the documentation's links were not found";
}

}  // namespace
