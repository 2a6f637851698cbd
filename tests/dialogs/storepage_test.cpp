// The options dialog's Database page over a stand-in for calvor.store: what
// it shows, what it refuses, and when it writes.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTemporaryDir>
#include <functional>
#include <map>

#include "app/shell.h"
#include "app/storestatus.h"
#include "support/files.h"
#include "base/ioerror.h"
#include "config/plant.h"
#include <QPushButton>
#include <QTabWidget>

#include "dialogs/stationsettings.h"
#include "dialogs/storepage.h"
#include "support/eventwait.h"
#include "support/scriptedoperator.h"

using namespace dialogs;
using config::PlantSettingsPathFor;

namespace {

// calvor.store in memory. Its check refuses a password as the plant
// database's own does, and a string it cannot read.
class FakeStoreFile : public StoreSettingsFile {
 public:
  QString pathBeside(const QString& f) const override { return f + QStringLiteral(".store"); }
  Contents read(const QString& path) const override {
    if (unreadable) return {{}, path + QStringLiteral(" cannot be read")};
    const auto f = files.find(path);
    return {f == files.end() ? QByteArray() : f->second, {}};
  }
  QString check(const QByteArray& c) const override {
    if (c.contains("password")) return QStringLiteral("the connection string holds a password");
    if (c.contains("'")) return QStringLiteral("the connection string cannot be read: unterminated quoted string");
    return {};
  }
  void write(const QString& path, const QByteArray& c) const override {
    ++writes;
    if (failWrite) throw IoError(QStringLiteral("No space left on device"));
    files[path] = c;
  }
  mutable std::map<QString, QByteArray> files;
  mutable int writes = 0;
  bool unreadable = false;
  bool failWrite = false;
};

class StorePageTest : public ::testing::Test {
 public:
  void SetUp() override {
    s.ConfigPath = tmp.filePath(QStringLiteral("calvor.cfg"));
    storePath = s.ConfigPath + QStringLiteral(".store");
    page().setSettingsFile(&file);
  }
  StorePage& page() { return *d.storePage(); }
  QString edit() { return page().connectionEdit()->text(); }
  // Every text the page shows.
  QStringList shownTexts() {
    QStringList out;
    for (const QLabel* l : page().findChildren<QLabel*>()) out << l->text() << l->toolTip();
    for (const QLineEdit* e : page().findChildren<QLineEdit*>()) out << e->text() << e->placeholderText();
    return out;
  }
  // Opens the options dialog on the page, runs `step`, and says whether OK closed it.
  bool open(const std::function<void()>& step) {
    bool closed = false;
    whenShown(&d, [&] {
      d.tabs()->setCurrentWidget(&page());
      QCoreApplication::processEvents();
      step();
      d.okButton()->click();
      closed = !d.isVisible();
      if (d.isVisible()) d.reject();
    });
    d.edit(s.ConfigPath);
    return closed;
  }

  QTemporaryDir tmp;
  MainState s;
  QString storePath;
  FakeStoreFile file;
  ScriptedOperator op;
  StationSettingsDialog d{op};
};

TEST_F(StorePageTest, EnteredSavedReadBackAndWrittenOnlyWhenChanged) {
  // No file: uploading is off, and OK without a change writes nothing.
  EXPECT_TRUE(open([&] { EXPECT_TRUE(edit().isEmpty()); }));
  EXPECT_EQ(file.writes, 0);

  EXPECT_TRUE(open([&] { page().connectionEdit()->setText(QStringLiteral("  service=calvor ")); }));
  EXPECT_EQ(file.files[storePath], "service=calvor");
  EXPECT_EQ(file.writes, 1);

  EXPECT_TRUE(open([&] { EXPECT_EQ(edit(), "service=calvor"); }));
  EXPECT_EQ(file.writes, 1);
  // Emptied: uploading off, written as such.
  EXPECT_TRUE(open([&] { page().connectionEdit()->clear(); }));
  EXPECT_EQ(file.files[storePath], "");
  EXPECT_EQ(file.writes, 2);
  EXPECT_TRUE(op.asked.empty());
}

// A connection that cannot be used is refused at OK with the reason, and the
// dialog stays open; nothing is written.
TEST_F(StorePageTest, APasswordOrAnUnreadableStringIsRefusedAtOk) {
  const struct {
    const char* connection;
    const char* says;
  } cases[] = {
      {"host=db.plant dbname=calvor password=s3cret", "Connection refused:\r\nthe connection string holds a password."},
      {"postgresql://calvor:password@db.plant/calvor", "holds a password"},
      {"host='db.plant", "cannot be read: unterminated quoted string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.connection);
    op.asked.clear();
    EXPECT_FALSE(open([&] { page().connectionEdit()->setText(QLatin1String(c.connection)); }));
    ASSERT_EQ(op.asked.size(), 1u);
    EXPECT_TRUE(op.asked[0].text.contains(QLatin1String(c.says))) << op.asked[0].text.toStdString();
    EXPECT_EQ(file.writes, 0);
  }
}

// A password written into calvor.store by hand never appears on the page;
// an unreadable file is named. Either way the field starts empty.
TEST_F(StorePageTest, AFileThatCannotBeUsedIsNamedAndItsPasswordNeverShown) {
  file.files[storePath] = "host=db.plant password=s3cret";
  open([&] {
    EXPECT_TRUE(edit().isEmpty());
    EXPECT_TRUE(page().problemLabel()->text().contains(QStringLiteral("holds a password")));
    for (const QString& t : shownTexts()) EXPECT_FALSE(t.contains(QStringLiteral("s3cret"))) << t.toStdString();
  });
  EXPECT_EQ(file.files[storePath], "host=db.plant password=s3cret");  // left as it was

  file.unreadable = true;
  open([&] {
    EXPECT_TRUE(edit().isEmpty());
    EXPECT_TRUE(page().problemLabel()->text().contains(storePath + QStringLiteral(" cannot be read")));
  });
}

TEST_F(StorePageTest, AFailedWriteKeepsTheDialogOpenAndSaysWhy) {
  file.failWrite = true;
  EXPECT_FALSE(open([&] { page().connectionEdit()->setText(QStringLiteral("service=calvor")); }));
  ASSERT_EQ(op.asked.size(), 1u);
  EXPECT_EQ(op.asked[0].text,
            "The database settings cannot be written:\r\n" + storePath + "\r\nNo space left on device.");
}

// With the plant database's own reading and rules: the file as the uploader
// reads it, libpq's parsing of a password in keywords and in a URI.
TEST_F(StorePageTest, ThePlantDatabasesOwnFileAndRules) {
  const app::PlantDatabaseSettingsFile real;
  page().setSettingsFile(&real);
  const QString path = tmp.filePath(QStringLiteral("calvor.store"));
  EXPECT_TRUE(open([&] { page().connectionEdit()->setText(QStringLiteral("service=calvor")); }));
  EXPECT_EQ(readFile(path), "CONNECTION=service=calvor\r\n");
  for (const char* bad : {"host=db.plant password=s3cret", "postgresql://calvor:s3cret@db.plant/calvor"}) {
    SCOPED_TRACE(bad);
    op.asked.clear();
    EXPECT_FALSE(open([&] { page().connectionEdit()->setText(QLatin1String(bad)); }));
    ASSERT_EQ(op.asked.size(), 1u);
    EXPECT_TRUE(op.asked[0].text.contains(QStringLiteral("password"))) << op.asked[0].text.toStdString();
  }
  EXPECT_EQ(readFile(path), "CONNECTION=service=calvor\r\n");
  writeFile(path, "CONNECTION=postgresql://calvor:s3cret@db.plant/calvor\r\n");
  open([&] {
    EXPECT_TRUE(edit().isEmpty());
    for (const QString& t : shownTexts()) EXPECT_FALSE(t.contains(QStringLiteral("s3cret"))) << t.toStdString();
  });
}

// Without the plant database's library the page says so and keeps to itself.
TEST_F(StorePageTest, WithoutTheLibraryThePageIsDisabledAndWritesNothing) {
  page().setSettingsFile(nullptr);
  EXPECT_TRUE(open([&] { EXPECT_FALSE(page().connectionEdit()->isEnabled()); }));
  EXPECT_EQ(file.writes, 0);
}

}  // namespace
