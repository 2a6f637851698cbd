#pragma once
// Outside programs a test may use to look at its output (poppler-utils).
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <optional>

// The program's path on PATH; empty when it is not installed.
inline QString tool(const char* name) { return QStandardPaths::findExecutable(QString::fromLatin1(name)); }

// What the program wrote to standard output.
inline QString run(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  p.waitForFinished(30000);
  return QString::fromUtf8(p.readAllStandardOutput());
}

// The text pdftotext reads from `pdf`, with `options` ("-layout", "-f", "2")
// before its name; none when poppler-utils is not installed.
inline std::optional<QString> pdfText(const QString& pdf, const QStringList& options = {}) {
  const QString pdftotext = tool("pdftotext");
  if (pdftotext.isEmpty()) return std::nullopt;
  return run(pdftotext, options + QStringList{pdf, QStringLiteral("-")});
}
