#include "app/office.h"

#include "records/keys.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <memory>
#include <utility>

#include "base/ioerror.h"
#include "base/operator.h"
#include "base/posixfile.h"
#include "config/config.h"
#include "config/storesettings.h"
#include "records/runlog.h"
#include "store/fetch.h"
#include "base/placement.h"
#include "store/pg.h"
#include "store/schema.h"

namespace office {

namespace {

// A recorder ID as a folder name that reads as the ID: every printable
// character of any script as it is, but '/' and '%', a leading '.' and a
// blank at either end as %XX of its UTF-8 (as are control characters), so
// that no two IDs share a folder and none is hidden or climbs out.
QString folderName(const QString& recorder) {
  if (recorder.isEmpty()) return QStringLiteral("%");
  QString out;
  const QList<uint> chars = recorder.toUcs4();
  for (qsizetype i = 0; i < chars.size(); ++i) {
    const uint c = chars[i];
    const bool edgeBlank = c == ' ' && (i == 0 || i == chars.size() - 1);
    const bool plain = QChar::isPrint(c) && c != '/' && c != '%' && !(c == '.' && i == 0) && !edgeBlank;
    const QString one = QString::fromUcs4(reinterpret_cast<const char32_t*>(&c), 1);
    if (plain) {
      out += one;
    } else {
      for (const char b : one.toUtf8()) out += QStringLiteral("%%1").arg(uchar(b), 2, 16, QLatin1Char('0')).toUpper();
    }
  }
  return out;
}

bool plainFileName(const QString& name) {
  return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(u'/') &&
         !name.contains(QChar(0));
}

QString timeText(const QDateTime& t) {
  return t.isValid() ? t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QStringLiteral("-");
}

// A time the server keeps, or, in rows of an earlier schema, the station's.
QString timeText(const QDateTime& t, bool stationsClock) {
  return timeText(t) + (stationsClock && t.isValid() ? QStringLiteral(" (station's clock)") : QString());
}

// An empty text is something the database does not tell: "-", as for a
// time. What a station wrote is shown with its controls, bidi and
// zero-width characters spelled out, so that no name looks like another.
QTableWidgetItem* cell(const QString& text) {
  auto* item = new QTableWidgetItem(text.isEmpty() ? QStringLiteral("-") : store::shownText(text));
  item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
  return item;
}

QTableWidget* makeTable(QWidget* parent, const QStringList& headers) {
  auto* t = new QTableWidget(0, int(headers.size()), parent);
  t->setHorizontalHeaderLabels(headers);
  t->setSelectionBehavior(QAbstractItemView::SelectRows);
  t->setSelectionMode(QAbstractItemView::SingleSelection);
  t->verticalHeader()->hide();
  // The columns fit their contents as rows come and go; the last takes the room left.
  t->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  t->horizontalHeader()->setSectionResizeMode(int(headers.size()) - 1, QHeaderView::Stretch);
  return t;
}

}  // namespace

QString CacheFolder() {
  const QString base = posix::xdgFolder("XDG_CACHE_HOME", QStringLiteral(".cache"));
  return (base.isEmpty() ? QStringLiteral("/.cache") : base) + QStringLiteral("/calvor/plant-database");
}

namespace {

// The plant database read with a connection of its own for each call, so
// an office window left open holds no server connection.
class PlantDatabase : public Catalogue {
 public:
  explicit PlantDatabase(QByteArray connection) : connection_(std::move(connection)) {}
  std::optional<std::vector<StationEntry>> stations(QString& error) override {
    store::Failure why;
    std::optional<store::Connection> c = connect(why);
    std::optional<std::vector<store::StationRow>> rows;
    if (c) rows = store::listStations(*c, why);
    if (!rows) {
      error = why.message;
      return std::nullopt;
    }
    std::vector<StationEntry> out;
    for (const store::StationRow& r : *rows)
      out.push_back({r.recorder, r.plant, r.lastContact, r.lastReading, r.running, r.waiting, r.contactByStation});
    return out;
  }
  std::optional<std::vector<FileEntry>> files(const QString& recorder, QString& error) override {
    store::Failure why;
    std::optional<store::Connection> c = connect(why);
    std::optional<std::vector<store::FileRow>> rows;
    if (c) rows = store::listFiles(*c, recorder, why);
    if (!rows) {
      error = why.message;
      return std::nullopt;
    }
    const std::lock_guard lock(summariesMutex_);
    listed_[recorder] = *rows;
    return entries(*rows, summaries_.known(*rows));
  }
  std::optional<std::vector<FileEntry>> judge(const QString& recorder, std::vector<FileEntry>, QString& error) override {
    store::Failure why;
    std::optional<store::Connection> c = connect(why);
    std::vector<store::FileRow> rows;
    {
      const std::lock_guard lock(summariesMutex_);
      rows = listed_[recorder];
    }
    // Verified here, with this machine's keys as its key folder has them now.
    const records::VerifyKeys keys = records::loadVerifyKeys(records::defaultKeyFolder());
    records::ReadingOptions options;
    options.ownKey = keys.own;
    options.trusted = keys.trusted;
    std::optional<std::vector<store::FileSummary>> summaries;
    if (c) {
      const std::lock_guard lock(summariesMutex_);
      summaries = summaries_.of(*c, rows, options, why);
    }
    if (!summaries) {
      error = why.message;
      return std::nullopt;
    }
    return entries(rows, *summaries);
  }
  std::optional<FetchedFile> fetch(const QString&, const FileEntry& file, QString& error) override {
    store::Failure why;
    std::optional<store::Connection> c = connect(why);
    std::optional<store::FileBytes> bytes;
    if (c) bytes = store::fetchFile(*c, file.id, why);
    if (!bytes) {
      error = why.message;
      return std::nullopt;
    }
    return FetchedFile{bytes->data, bytes->log, bytes->gaps};
  }

 private:
  static std::vector<FileEntry> entries(const std::vector<store::FileRow>& rows,
                                        const std::vector<store::FileSummary>& summaries) {
    std::vector<FileEntry> out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const store::FileRow& r = rows[i];
      const store::FileSummary& s = summaries[i];
      QByteArray first = r.firstLine;
      while (first.endsWith('\n') || first.endsWith('\r')) first.chop(1);
      out.push_back({r.id, r.name, r.started, s.product,
                     s.hold == store::HoldOutcome::Unknown ? QString() : store::holdOutcomeText(s.hold), s.statement,
                     r.ident, QString::fromUtf8(first), r.uploadedAt, r.uploadedByStation});
    }
    return out;
  }
  std::optional<store::Connection> connect(store::Failure& why) const {
    return store::Connection::open(connection_, kTimeoutMs, why);
  }
  static constexpr int kTimeoutMs = 15000;
  QByteArray connection_;
  std::mutex summariesMutex_;
  store::FileSummaries summaries_;  // a file is judged again only when it grew
  std::map<QString, std::vector<store::FileRow>> listed_;  // by recorder, as last listed
};

}  // namespace

std::unique_ptr<Catalogue> OpenPlantDatabase(const QString& configPath, bool environment, QString& error) {
  const config::StoreSettings s =
      config::ReadStoreSettings(config::StoreSettingsPathFor(configPath), store::checkConnectionString);
  if (!s.problem.isEmpty()) {
    error = s.problem;
    return nullptr;
  }
  if (s.connection.isEmpty() && !environment) {
    error = QStringLiteral("calvor.store names no plant database");
    return nullptr;
  }
  return std::make_unique<PlantDatabase>(s.connection);
}

std::unique_ptr<Catalogue> OpenPlantDatabaseAt(const QByteArray& connection, QString& error) {
  error = store::checkConnectionString(connection);
  if (!error.isEmpty()) return nullptr;
  return std::make_unique<PlantDatabase>(connection);
}

QString SaveFetched(const QString& cacheFolder, const QString& recorder, const QString& name, const FetchedFile& f) {
  if (!plainFileName(name))
    throw IoError(QStringLiteral("The plant database names a file \"%1\", which cannot be a file name here").arg(name));
  const QString data = cacheFolder + u'/' + folderName(recorder) + u'/' + name;
  const QString log = records::logNameFor(data);
  // The log first: a data file is never charted beside an older copy's log.
  if (f.log.isEmpty()) {
    if (QFile::exists(log) && !QFile::remove(log)) throw IoError(QStringLiteral("%1 cannot be removed").arg(log));
  } else {
    config::SaveWholeFile(log, f.log);
  }
  config::SaveWholeFile(data, f.data);
  return data;
}

}  // namespace office

using office::cell;
using office::makeTable;
using office::timeText;

namespace {
// Of a file's identity, the digits its row shows (as --store-export --ident takes them).
constexpr qsizetype kIdentDigits = 12;
}  // namespace

TOfficeWindow::TOfficeWindow(office::Catalogue& catalogue, Operator& op, std::function<void(const QString&)> chart,
                             QString cacheFolder, QWidget* parent)
    : QMainWindow(parent),
      catalogue_(catalogue),
      op_(op),
      chart_(std::move(chart)),
      cacheFolder_(std::move(cacheFolder)) {
  setObjectName(QStringLiteral("OfficeWindow"));
  setWindowTitle(QStringLiteral("Plant database"));
  auto* client = new QWidget(this);
  setCentralWidget(client);
  auto* column = new QVBoxLayout(client);
  stations_ = makeTable(client, {QStringLiteral("Recorder ID"), QStringLiteral("Plant"), QStringLiteral("Last contact"),
                                 QStringLiteral("Last reading"), QStringLiteral("Running"), QStringLiteral("Waiting")});
  files_ = makeTable(client, {QStringLiteral("File"), QStringLiteral("Date"), QStringLiteral("Product"),
                              QStringLiteral("Hold"), QStringLiteral("Identity")});
  stations_->setObjectName(QStringLiteral("Stations"));
  files_->setObjectName(QStringLiteral("Files"));
  problem_ = new QLabel(client);
  problem_->setTextFormat(Qt::PlainText);
  problem_->setWordWrap(true);
  problem_->hide();
  auto* buttons = new QHBoxLayout;
  refresh_ = new QPushButton(QStringLiteral("&Refresh"), client);
  open_ = new QPushButton(QStringLiteral("&Open"), client);
  open_->setEnabled(false);
  buttons->addStretch(1);
  buttons->addWidget(refresh_);
  buttons->addWidget(open_);
  // Each caption's mnemonic moves the focus to its table.
  auto* stationsCaption = new QLabel(QStringLiteral("&Stations"), client);
  stationsCaption->setBuddy(stations_);
  auto* filesCaption = new QLabel(QStringLiteral("&Files of the chosen station"), client);
  filesCaption->setBuddy(files_);
  column->addWidget(stationsCaption);
  column->addWidget(stations_, 1);
  column->addWidget(filesCaption);
  column->addWidget(files_, 2);
  column->addWidget(problem_);
  column->addLayout(buttons);
  resize(760, 560);
  // Within the screen's available area, however small or scaled it is.
  if (const QScreen* s = screen()) {
    const QRect available = s->availableGeometry();
    resize(size().boundedTo(available.size() - QSize(16, 48)));  // room for a window manager's frame
    move(placeWithin(QRect(available.topLeft() + QPoint(40, 40), frameGeometry().size()), available));
  }

  connect(refresh_, &QPushButton::clicked, this, &TOfficeWindow::refresh);
  connect(open_, &QPushButton::clicked, this, &TOfficeWindow::openChosenFile);
  connect(stations_, &QTableWidget::itemSelectionChanged, this, &TOfficeWindow::showFiles);
  connect(files_, &QTableWidget::itemSelectionChanged, this,
          [this] { open_->setEnabled(!files_->selectedItems().isEmpty()); });
  connect(files_, &QTableWidget::cellDoubleClicked, this, [this] { openChosenFile(); });
  connect(this, &TOfficeWindow::workDone, this, &TOfficeWindow::takeWork, Qt::QueuedConnection);
}

TOfficeWindow::~TOfficeWindow() {
  // A call under way ends within the catalogue's own time limits.
  if (worker_.joinable()) worker_.join();
}

void TOfficeWindow::say(const QString& problem) {
  problem_->setText(problem);
  problem_->setVisible(!problem.isEmpty());
}

void TOfficeWindow::inBackground(std::function<std::function<void()>()> work) {
  if (worker_.joinable()) worker_.join();  // its finisher has run: it is ending
  busy_ = true;
  refresh_->setEnabled(false);
  open_->setEnabled(false);
  worker_ = std::thread([this, work = std::move(work)] {
    std::function<void()> finish = work();
    {
      const std::lock_guard lock(doneMutex_);
      done_ = std::move(finish);
    }
    emit workDone();
  });
}

void TOfficeWindow::takeWork() {
  std::function<void()> finish;
  {
    const std::lock_guard lock(doneMutex_);
    finish = std::exchange(done_, nullptr);
  }
  if (!finish) return;
  busy_ = false;
  refresh_->setEnabled(true);
  finish();
  open_->setEnabled(!busy_ && !files_->selectedItems().isEmpty());
  // What was asked for while the call ran.
  if (!busy_ && std::exchange(refreshWanted_, false)) refresh();
  else if (!busy_ && std::exchange(filesWanted_, false)) showFiles();
}

void TOfficeWindow::refresh() {
  if (busy_) {
    refreshWanted_ = true;
    return;
  }
  inBackground([this] {
    auto error = std::make_shared<QString>();
    auto rows = std::make_shared<std::optional<std::vector<office::StationEntry>>>(catalogue_.stations(*error));
    return std::function<void()>([this, error, rows] { showStations(std::move(*rows), *error); });
  });
}

void TOfficeWindow::showStations(std::optional<std::vector<office::StationEntry>> rows, const QString& error) {
  if (!rows) {
    // What was listed stays, with the reason it could not be read again.
    say(QStringLiteral("The plant database cannot be read: %1").arg(error));
    return;
  }
  say({});
  const int chosen = stations_->currentRow();
  const QString keep = chosen >= 0 && chosen < int(stationRows_.size()) ? stationRows_[std::size_t(chosen)].recorder
                                                                        : QString();
  stationRows_ = std::move(*rows);
  int again = -1;
  {
    const QSignalBlocker quiet(stations_);
    stations_->setRowCount(0);
    for (const office::StationEntry& s : stationRows_) {
      const int row = stations_->rowCount();
      stations_->insertRow(row);
      stations_->setItem(row, RecorderColumn, cell(s.recorder));
      stations_->setItem(row, PlantColumn, cell(s.plant));
      stations_->setItem(row, ContactColumn, cell(timeText(s.lastContact, s.contactByStation)));
      stations_->setItem(row, ReadingColumn, cell(timeText(s.lastReading)));
      stations_->setItem(row, RunningColumn, cell(s.running ? QStringLiteral("running") : QStringLiteral("not running")));
      stations_->setItem(row, WaitingColumn, cell(s.waiting ? QString::number(*s.waiting) : QString()));
      if (s.recorder == keep) again = row;
    }
    if (again >= 0) stations_->selectRow(again);
  }
  showFiles();
}

QString TOfficeWindow::chosenRecorder() const {
  const int row = stations_->currentRow();
  if (row < 0 || row >= int(stationRows_.size()) || stations_->selectedItems().isEmpty()) return {};
  return stationRows_[std::size_t(row)].recorder;
}

void TOfficeWindow::showFiles() {
  if (busy_) {
    filesWanted_ = true;
    return;
  }
  files_->setRowCount(0);
  fileRows_.clear();
  open_->setEnabled(false);
  const QString recorder = chosenRecorder();
  if (recorder.isEmpty()) return;
  inBackground([this, recorder] {
    auto error = std::make_shared<QString>();
    auto files = std::make_shared<std::optional<std::vector<office::FileEntry>>>(catalogue_.files(recorder, *error));
    return std::function<void()>([this, recorder, error, files] {
      // The choice moved on meanwhile: its own call follows.
      if (recorder != chosenRecorder()) return;
      if (!*files) {
        say(QStringLiteral("The files of %1 cannot be read: %2").arg(recorder, *error));
        return;
      }
      say({});
      showFileRows(std::move(**files));
      // What this machine has not verified yet is verified now, in the background.
      const QString notChecked = store::holdOutcomeText(store::HoldOutcome::NotChecked);
      if (std::any_of(fileRows_.begin(), fileRows_.end(), [&](const office::FileEntry& f) { return f.hold == notChecked; }))
        judgeFiles(recorder);
    });
  });
}

void TOfficeWindow::judgeFiles(const QString& recorder) {
  inBackground([this, recorder, rows = fileRows_] {
    auto error = std::make_shared<QString>();
    auto judged = std::make_shared<std::optional<std::vector<office::FileEntry>>>(catalogue_.judge(recorder, rows, *error));
    return std::function<void()>([this, recorder, error, judged] {
      if (recorder != chosenRecorder()) return;
      if (!*judged) {
        say(QStringLiteral("The files of %1 cannot be verified: %2").arg(recorder, *error));
        return;
      }
      showFileRows(std::move(**judged));
    });
  });
}

void TOfficeWindow::showFileRows(std::vector<office::FileEntry> rows) {
  const int chosen = files_->currentRow();
  fileRows_ = std::move(rows);
  files_->setRowCount(0);
  {
      for (const office::FileEntry& f : fileRows_) {
        const int r = files_->rowCount();
        files_->insertRow(r);
        files_->setItem(r, FileNameColumn, cell(f.name));
        files_->setItem(r, FileDateColumn,
                        cell(f.started.isValid() ? f.started.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"))
                                                 : QStringLiteral("-")));
        files_->setItem(r, ProductColumn, cell(f.product));
        files_->setItem(r, HoldColumn, cell(f.hold));
        files_->item(r, HoldColumn)->setToolTip(f.holdStatement);
        // The identity's first digits tell files of one name apart; its
        // tooltip has the line it is the hash of and the server's time.
        files_->setItem(r, IdentityColumn, cell(QString::fromLatin1(f.ident.left(kIdentDigits))));
        files_->item(r, IdentityColumn)
            ->setToolTip(QStringLiteral("%1\nIts log begins: %2\nUploaded %3")
                             .arg(QString::fromLatin1(f.ident), store::shownText(f.firstLine),
                                  timeText(f.uploadedAt, f.uploadedByStation)));
      }
  }
  if (chosen >= 0 && chosen < files_->rowCount()) files_->selectRow(chosen);
}

void TOfficeWindow::openChosenFile() {
  const int file = files_->currentRow();
  const QString recorder = chosenRecorder();
  if (busy_ || recorder.isEmpty() || file < 0 || file >= int(fileRows_.size())) return;
  const office::FileEntry entry = fileRows_[std::size_t(file)];
  inBackground([this, recorder, entry] {
    auto error = std::make_shared<QString>();
    auto fetched = std::make_shared<std::optional<office::FetchedFile>>(catalogue_.fetch(recorder, entry, *error));
    return std::function<void()>([this, recorder, entry, error, fetched] { showFetched(recorder, entry, *fetched, *error); });
  });
}

void TOfficeWindow::showFetched(const QString& recorder, const office::FileEntry& entry,
                                const std::optional<office::FetchedFile>& fetched, const QString& error) {
  if (!fetched) {
    op_.ask(BoxKind::Error, QStringLiteral("%1 of %2 cannot be fetched:\r\n%3").arg(entry.name, recorder, error), Button::Ok);
    return;
  }
  QString path;
  try {
    path = office::SaveFetched(cacheFolder_, recorder, entry.name, *fetched);
  } catch (const IoError& e) {
    op_.ask(BoxKind::Error, QStringLiteral("%1 of %2 cannot be kept in the cache:\r\n%3").arg(entry.name, recorder, e.message()),
            Button::Ok);
    return;
  }
  if (!fetched->gaps.isEmpty())
    op_.ask(BoxKind::Warning,
            QStringLiteral("The plant database lacks %1 of %2 of %3: the copy is charted as far as it goes, and Verify "
                           "tells what is missing.")
                .arg(fetched->gaps, entry.name, recorder),
            Button::Ok);
  ++opened_;
  chart_(path);
}
