// The shared-mime-info entry for the data files: a file is Calvor's by its
// first record, never by its ".dat" alone.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "support/files.h"

namespace {

TEST(DataFileType, KnownByItsFirstRecordNotByItsName) {
  const QString update = QStandardPaths::findExecutable(QStringLiteral("update-mime-database"));
  if (update.isEmpty()) GTEST_SKIP() << "update-mime-database is not installed (package shared-mime-info)";
  QTemporaryDir dir;
  const QString mime = dir.filePath(QStringLiteral("share/mime"));
  ASSERT_TRUE(QDir().mkpath(mime + QStringLiteral("/packages")));
  ASSERT_TRUE(QFile::copy(qEnvironmentVariable("CALVOR_SOURCE_DIR") + QStringLiteral("/app/resources/calvor-mime.xml"),
                          mime + QStringLiteral("/packages/calvor.xml")));
  ASSERT_EQ(QProcess::execute(update, {mime}), 0);
  // Read before the database is first used in this process.
  qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("none")).toUtf8());
  qputenv("XDG_DATA_DIRS", (dir.filePath(QStringLiteral("share")) + QStringLiteral(":/usr/share")).toUtf8());

  const struct {
    const char* name;
    QByteArray bytes;
    bool ours;
  } files[] = {
      {"261222a.dat", "07 12 30      20.1\r\n07 12 40      20.3\r\n", true},
      {"below-zero.dat", "23 59 59      -5.0\r\n", true},
      {"renamed", "10 00 00     105.5\r\n", true},
      {"other.dat", "hello, another program's .dat\n", false},
      {"binary.dat", QByteArray("\x00\x01\x02\x03 binary", 11), false},
      {"almost.dat", "07 12 30      20.1\n", false},  // no CR: not as Calvor writes
  };
  const QMimeDatabase db;
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    const QString path = dir.filePath(QString::fromLatin1(f.name));
    ASSERT_TRUE(writeFile(path, f.bytes));
    EXPECT_EQ(db.mimeTypeForFile(path).name() == u"application/x-calvor-data", f.ours) << db.mimeTypeForFile(path).name().toStdString();
  }
}

}  // namespace
