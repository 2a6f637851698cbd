/*
 * Looks for the guide under two base paths and hands the first file found to the caller's open
 * function as a file URL; openGuide() turns a missing file or a refusal into a sentence for the
 * operator.
 */
#include "app/guide.h"

#include <QDir>
#include <QFileInfo>

namespace guide {

QString findGuide(const QString& programDir) {
  const QDir dir(programDir);
  const QString installed = QStringLiteral("../" CALVOR_DOCDIR "/operator-guide");
  // The folder outranks the format: doc/operator-guide.md is taken before an installed
  // operator-guide.html.
  for (const QString& base : {dir.filePath(QStringLiteral("doc/operator-guide")), dir.filePath(installed)})
    for (const char* ext : {".html", ".md"}) {
      const QFileInfo f(base + QLatin1String(ext));
      if (f.isFile()) return f.canonicalFilePath();
    }
  return {};
}

QString openGuide(const QString& programDir, const std::function<bool(const QUrl&)>& open) {
  const QString path = findGuide(programDir);
  if (path.isEmpty())
    return QStringLiteral("The operator's guide is not installed: there is no %1.")
        .arg(QDir(programDir).filePath(QStringLiteral("../" CALVOR_DOCDIR "/operator-guide.html")));
  if (open(QUrl::fromLocalFile(path))) return {};
  return QStringLiteral("The operator's guide cannot be shown: this desktop has no program set up to show %1 files. "
                        "Open %2 with a web browser.")
      .arg(path.endsWith(QLatin1String(".md")) ? QStringLiteral("text") : QStringLiteral("HTML"), path);
}

}  // namespace guide
