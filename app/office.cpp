/*
 * Shows the stations and files that the plant database holds and fetches a chosen file into a
 * local cache to be charted. Each database call runs as a job on one worker thread; the job
 * returns a second function, which takeWork runs on the window's thread to show the result. At
 * most one job is under way: busy_, used by the window's thread alone, guards that, while job_,
 * done_ and ending_ pass between the threads under mutex_. A refresh leads to the file list of the
 * chosen station, and that to a verification of the files not yet checked.
 */
#include "app/office.h"

#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <utility>

#include "base/ioerror.h"
#include "base/operator.h"
#include "base/placement.h"
#include "base/posixfile.h"
#include "config/config.h"
#include "config/storesettings.h"
#include "records/runlog.h"
#include "store/pg.h"
#include "store/schema.h"

namespace office {

namespace {

// A recorder ID as a folder name that reads as the ID: every printable
// character of any script as it is, but '/' and '%', a leading '.' and a
// blank at either end as %XX of its UTF-8 (as are control characters), so
// that no two IDs share a folder and none is hidden or climbs out.
QString folderName(const QString& recorder) {
  // A lone "%" cannot come out of the loop below, where a '%' is followed by two hex digits, so
  // the empty ID has a folder of its own too.
  if (recorder.isEmpty()) return QStringLiteral("%");
  QString out;
  // Whole code points, so that a character outside the 16-bit range is judged and encoded as one
  // and not as two surrogate halves.
  const QList<uint> chars = recorder.toUcs4();
  for (qsizetype i = 0; i < chars.size(); ++i) {
    const uint c = chars[i];
    const bool edgeBlank = c == ' ' && (i == 0 || i == chars.size() - 1);
    const bool plain = QChar::isPrint(c) && c != '/' && c != '%' && !(c == '.' && i == 0) && !edgeBlank;
    const QString one = QString::fromUcs4(reinterpret_cast<const char32_t*>(&c), 1);
    if (plain) {
      out += one;
    } else {
      // "a/b" becomes "a%2Fb" and ".x" becomes "%2Ex". Through uchar, since a UTF-8 byte above 7F
      // may be a negative char and would not give two digits.
      for (const char b : one.toUtf8()) out += QStringLiteral("%%1").arg(uchar(b), 2, 16, QLatin1Char('0')).toUpper();
    }
  }
  return out;
}

bool plainFileName(const QString& name) {
  // The name comes from the database and is joined to a folder path: a '/' or ".." would lead out
  // of that folder, and a zero character would end the path early in the system calls.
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
  // Without ItemIsEditable the cell can be chosen but not typed over.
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
  // After the call for the whole header, which would otherwise set the last column back to its
  // contents.
  t->horizontalHeader()->setSectionResizeMode(int(headers.size()) - 1, QHeaderView::Stretch);
  return t;
}

}  // namespace

QString CacheFolder() {
  const QString base = posix::xdgFolder("XDG_CACHE_HOME", QStringLiteral(".cache"));
  return (base.isEmpty() ? QStringLiteral("/.cache") : base) + QStringLiteral("/calvor/plant-database");
}

// `environment` decides what an empty connection means: with it the empty string goes on to
// openCatalogue, which leaves the server to libpq's environment; without it this is an error. main
// passes true for the browsing window and false for a station, which thus offers the database only
// where calvor.store names one. A null result comes with its reason in `error`.
std::unique_ptr<store::Catalogue> OpenPlantDatabase(const QString& configPath, bool environment, QString& error) {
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
  return store::openCatalogue(s.connection, error);
}

QString SaveFetched(const QString& cacheFolder, const QString& recorder, const QString& name, const store::FileBytes& f) {
  if (!plainFileName(name))
    throw IoError(QStringLiteral("The plant database names a file \"%1\", which cannot be a file name here").arg(name));
  const QString data = cacheFolder + u'/' + folderName(recorder) + u'/' + name;
  const QString log = records::logNameFor(data);
  // The log first: a data file is never charted beside an older copy's log.
  if (f.log.isEmpty()) {
    // A log that cannot be removed throws here, before the data file is touched, so the older pair
    // stays together.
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

TOfficeWindow::TOfficeWindow(store::Catalogue& catalogue, Operator& op, std::function<void(const QString&)> chart,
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
  // The message can hold text from the server or a recorder ID; as plain text, markup in it is
  // shown and not interpreted.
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
    // On an available area of 800 by 600 the bound is 784 by 552, so the 760 by 560 window becomes
    // 760 by 552. The move comes after, as it places the size reached here.
    resize(size().boundedTo(available.size() - QSize(16, 48)));  // room for a window manager's frame
    move(placeWithin(QRect(available.topLeft() + QPoint(40, 40), frameGeometry().size()), available));
  }

  connect(refresh_, &QPushButton::clicked, this, &TOfficeWindow::refresh);
  connect(open_, &QPushButton::clicked, this, &TOfficeWindow::openChosenFile);
  connect(stations_, &QTableWidget::itemSelectionChanged, this, &TOfficeWindow::showFiles);
  connect(files_, &QTableWidget::itemSelectionChanged, this,
          [this] { open_->setEnabled(!files_->selectedItems().isEmpty()); });
  connect(files_, &QTableWidget::cellDoubleClicked, this, [this] { openChosenFile(); });
  // Queued, because work() emits from the worker thread with mutex_ held: a direct call would lock
  // mutex_ a second time on that thread and touch the widgets outside the window's thread.
  connect(this, &TOfficeWindow::workDone, this, &TOfficeWindow::takeWork, Qt::QueuedConnection);
  // Started last, when the widgets and the connection that carries its results are in place.
  worker_ = std::thread([this] { work(); });
}

TOfficeWindow::~TOfficeWindow() {
  {
    // Set under the mutex, so that the worker cannot test ending_, miss the change and then go to
    // sleep after the notification. The join has to come before the members go, since a running
    // job still uses catalogue_.
    const std::lock_guard lock(mutex_);
    ending_ = true;
  }
  wake_.notify_one();
  // A call under way ends within the catalogue's own time limits.
  worker_.join();
}

void TOfficeWindow::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return job_ || ending_; });
    // Tested before the job is taken: at the end a job still waiting is dropped, not run.
    if (ending_) return;
    const std::function<std::function<void()>()> job = std::exchange(job_, nullptr);
    // Unlocked for the length of the call, so that the window's thread, which takes the mutex in
    // inBackground and takeWork, does not wait for the database.
    lock.unlock();
    std::function<void()> finish = job();
    lock.lock();
    done_ = std::move(finish);
    emit workDone();
  }
}

void TOfficeWindow::say(const QString& problem) {
  problem_->setText(problem);
  problem_->setVisible(!problem.isEmpty());
}

// There is a single job slot, and a second call before takeWork would overwrite a job not yet
// begun. Callers therefore make sure that busy_ is false, or run inside a finish function, where
// takeWork has just cleared it.
void TOfficeWindow::inBackground(std::function<std::function<void()>()> work) {
  busy_ = true;
  refresh_->setEnabled(false);
  open_->setEnabled(false);
  {
    const std::lock_guard lock(mutex_);
    job_ = std::move(work);
  }
  wake_.notify_one();
}

void TOfficeWindow::takeWork() {
  std::function<void()> finish;
  {
    const std::lock_guard lock(mutex_);
    finish = std::exchange(done_, nullptr);
  }
  if (!finish) return;
  // Cleared, and the Refresh button enabled, before finish() runs, since finish() may itself start
  // the next job, which sets busy_ and disables the buttons again. That is why busy_ is tested
  // anew afterwards: requests put off wait until no follow-up job runs, a refresh going before a
  // file list.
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
    // Shared pointers, because the results must outlive the job until the window's thread takes
    // them, and a std::function needs captures that can be copied.
    auto why = std::make_shared<store::Failure>();
    auto rows = std::make_shared<std::optional<std::vector<store::StationRow>>>(catalogue_.stations(*why));
    return std::function<void()>([this, why, rows] { showStations(std::move(*rows), why->message); });
  });
}

void TOfficeWindow::showStations(std::optional<std::vector<store::StationRow>> rows, const QString& error) {
  if (!rows) {
    // What was listed stays, with the reason it could not be read again.
    say(QStringLiteral("The plant database cannot be read: %1").arg(error));
    return;
  }
  say({});
  // The choice is kept by recorder ID, not by row number, as the new list may have stations added,
  // gone or in another order. It is read before stationRows_ is replaced, while row and entry
  // still match.
  const int chosen = stations_->currentRow();
  const QString keep = chosen >= 0 && chosen < int(stationRows_.size()) ? stationRows_[std::size_t(chosen)].recorder
                                                                        : QString();
  stationRows_ = std::move(*rows);
  int again = -1;
  {
    // Emptying the table and choosing the row again would each signal a changed selection and call
    // showFiles on a half-filled table. It is called once below instead, also when the chosen
    // station is gone, which empties the file list.
    const QSignalBlocker quiet(stations_);
    stations_->setRowCount(0);
    for (const store::StationRow& s : stationRows_) {
      const int row = stations_->rowCount();
      stations_->insertRow(row);
      stations_->setItem(row, RecorderColumn, cell(s.recorder));
      stations_->setItem(row, PlantColumn, cell(s.plant));
      stations_->setItem(row, ContactColumn, cell(timeText(s.lastContact, s.contactByStation)));
      stations_->setItem(row, ReadingColumn, cell(timeText(s.lastReading)));
      stations_->setItem(row, RunningColumn, cell(s.running ? QStringLiteral("running") : QStringLiteral("not running")));
      // A count the database does not tell shows as "-", while a known count of zero shows as "0".
      stations_->setItem(row, WaitingColumn, cell(s.waiting ? QString::number(*s.waiting) : QString()));
      if (s.recorder == keep) again = row;
    }
    if (again >= 0) stations_->selectRow(again);
  }
  showFiles();
}

QString TOfficeWindow::chosenRecorder() const {
  const int row = stations_->currentRow();
  // The current row can remain after its selection is cleared, so both are asked. An empty result
  // means that no station is chosen.
  if (row < 0 || row >= int(stationRows_.size()) || stations_->selectedItems().isEmpty()) return {};
  return stationRows_[std::size_t(row)].recorder;
}

void TOfficeWindow::showFiles() {
  if (busy_) {
    // Only the wish is noted, not the station: several changes of the choice during one call lead
    // to one later call, which reads the choice as it is then.
    filesWanted_ = true;
    return;
  }
  // Emptied before the call, so that the former station's files do not stand under the new choice
  // while it runs or when it fails.
  files_->setRowCount(0);
  fileRows_.clear();
  open_->setEnabled(false);
  const QString recorder = chosenRecorder();
  if (recorder.isEmpty()) return;
  inBackground([this, recorder] {
    auto why = std::make_shared<store::Failure>();
    auto files = std::make_shared<std::optional<std::vector<store::ListedFile>>>(catalogue_.files(recorder, *why));
    return std::function<void()>([this, recorder, why, files] {
      // The choice moved on meanwhile: its own call follows.
      if (recorder != chosenRecorder()) return;
      if (!*files) {
        say(QStringLiteral("The files of %1 cannot be read: %2").arg(recorder, why->message));
        return;
      }
      say({});
      showFileRows(std::move(**files));
      // What this machine has not verified yet is verified now, in the background.
      if (std::any_of(fileRows_.begin(), fileRows_.end(),
                      [](const store::ListedFile& f) { return f.summary.hold == store::HoldOutcome::NotChecked; }))
        judgeFiles(recorder);
    });
  });
}

void TOfficeWindow::judgeFiles(const QString& recorder) {
  // The job gets a copy of the rows, since the window's thread may replace fileRows_ meanwhile.
  // The result does not start another judging, so rows that remain unchecked wait until the file
  // list is read again.
  inBackground([this, recorder, rows = fileRows_] {
    auto why = std::make_shared<store::Failure>();
    auto judged = std::make_shared<std::optional<std::vector<store::ListedFile>>>(catalogue_.judge(rows, *why));
    return std::function<void()>([this, recorder, why, judged] {
      if (recorder != chosenRecorder()) return;
      if (!*judged) {
        say(QStringLiteral("The files of %1 cannot be verified: %2").arg(recorder, why->message));
        return;
      }
      showFileRows(std::move(**judged));
    });
  });
}

void TOfficeWindow::showFileRows(std::vector<store::ListedFile> rows) {
  // showFiles has emptied the table before a new list arrives, so there is no choice to restore
  // then. It matters when the judged rows replace the listed ones: a file chosen during the
  // verification stays chosen by its row number.
  const int chosen = files_->currentRow();
  fileRows_ = std::move(rows);
  files_->setRowCount(0);
  for (const store::ListedFile& listed : fileRows_) {
    const store::FileRow& f = listed.row;
    const store::FileSummary& s = listed.summary;
    const int r = files_->rowCount();
    files_->insertRow(r);
    files_->setItem(r, FileNameColumn, cell(f.name));
    files_->setItem(r, FileDateColumn,
                    cell(f.started.isValid() ? f.started.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"))
                                             : QStringLiteral("-")));
    files_->setItem(r, ProductColumn, cell(s.product));
    // Without a log line in the database the outcome is not known: "-".
    files_->setItem(r, HoldColumn, cell(s.hold == store::HoldOutcome::Unknown ? QString() : store::holdOutcomeText(s.hold)));
    files_->item(r, HoldColumn)->setToolTip(s.statement);
    // The identity's first digits tell files of one name apart; its
    // tooltip has the line it is the hash of and the server's time.
    QByteArray first = f.firstLine;
    while (first.endsWith('\n') || first.endsWith('\r')) first.chop(1);
    files_->setItem(r, IdentityColumn, cell(QString::fromLatin1(f.ident.left(kIdentDigits))));
    files_->item(r, IdentityColumn)
        ->setToolTip(QStringLiteral("%1\nIts log begins: %2\nUploaded %3")
                         .arg(QString::fromLatin1(f.ident), store::shownText(QString::fromUtf8(first)),
                              timeText(f.uploadedAt, f.uploadedByStation)));
  }
  if (chosen >= 0 && chosen < files_->rowCount()) files_->selectRow(chosen);
}

void TOfficeWindow::openChosenFile() {
  const int file = files_->currentRow();
  const QString recorder = chosenRecorder();
  // A double click gets here even while the Open button is disabled, hence the test of busy_.
  // Unlike a refresh, an open asked for during a call is dropped and not made up later.
  if (busy_ || recorder.isEmpty() || file < 0 || file >= int(fileRows_.size())) return;
  // A copy, as the lists may change before the job and its result are done with the entry.
  const store::ListedFile entry = fileRows_[std::size_t(file)];
  inBackground([this, recorder, entry] {
    // Fetched and written here, on the worker: the window's thread only shows.
    auto fetched = std::make_shared<Fetched>();
    store::Failure why;
    if (const std::optional<store::FileBytes> bytes = catalogue_.fetch(entry.row, why)) {
      fetched->gaps = bytes->gaps;
      try {
        // The path is set only when both files are written; showFetched takes an empty path for
        // failure and tells a failed fetch from a failed save by keepError.
        fetched->path = office::SaveFetched(cacheFolder_, recorder, entry.row.name, *bytes);
      } catch (const IoError& e) {
        fetched->keepError = e.message();
      }
    } else {
      fetched->fetchError = why.message;
    }
    return std::function<void()>([this, recorder, entry, fetched] { showFetched(recorder, entry, *fetched); });
  });
}

void TOfficeWindow::showFetched(const QString& recorder, const store::ListedFile& entry, const Fetched& fetched) {
  const QString& name = entry.row.name;
  if (fetched.path.isEmpty()) {
    const bool fetchFailed = fetched.keepError.isEmpty();
    // The three texts go in by one arg call, so that a "%1" within a file name or recorder ID is
    // not taken for a place to fill.
    op_.ask(BoxKind::Error,
            (fetchFailed ? QStringLiteral("%1 of %2 cannot be fetched:\r\n%3")
                         : QStringLiteral("%1 of %2 cannot be kept in the cache:\r\n%3"))
                .arg(name, recorder, fetchFailed ? fetched.fetchError : fetched.keepError),
            Button::Ok);
    return;
  }
  if (!fetched.gaps.isEmpty())
    op_.ask(BoxKind::Warning,
            QStringLiteral("The plant database lacks %1 of %2 of %3: the copy is charted as far as it goes, and Verify "
                           "tells what is missing.")
                .arg(fetched.gaps, name, recorder),
            Button::Ok);
  ++opened_;
  chart_(fetched.path);
}
