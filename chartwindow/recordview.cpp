// The chart window's side of the run log: the file ID line, Save as PDF,
// Verify and Batch. The rest of the window is in view.cpp.
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPrinter>
#include <QProgressBar>
#include <QStatusBar>
#include <QTimer>

#include "base/ioerror.h"
#include "base/operator.h"
#include "chart/recordfollower.h"
#include "chartwindow/recordprint.h"
#include "chartwindow/view.h"
#include "records/keys.h"

void TGraphic::openRecord() {
  keyNotes_.clear();
  recordFollower_ = std::make_unique<chart::RecordFollower>(FileName, chart::readingKeys(records::defaultKeyFolder(), &keyNotes_));
  if (readInCallBytes_) recordFollower_->setReadInCallBytes(*readInCallBytes_);
  recordFollower_->checkFiles();
  // The points are read through the record's descriptor of the data file.
  follower_.setDescriptor([this] { return recordFollower_ ? recordFollower_->dataFd() : -ENOENT; });
}

namespace {

std::vector<QString> continuedNames(const chart::ChartRecord* r) {
  std::vector<QString> out;
  if (r && r->reading.events)
    for (const records::Entry& e : r->reading.events->entries)
      if (const auto* c = std::get_if<records::ContinuedIn>(&e.payload)) out.push_back(c->dataFile);
  return out;
}

}  // namespace

QString TGraphic::continuedIn() const {
  const std::vector<QString> names = continuedNames(record_.get());
  return names.size() > continuedSeen_ ? names.back() : QString();
}

void TGraphic::loadRecord() {
  record_.reset();
  recordFailed_ = false;
  try {
    recordFollower_->update(record_, qint64(follower_.lineEnd()));
  } catch (const IoError&) {
    recordFailed_ = true;
  }
  // A run that went on in another file before it was opened is history:
  // only one that goes on while it is followed is followed there.
  continuedSeen_ = continuedNames(record_.get()).size();
  // What the record line says already, following does not report again.
  partialReported_ = record_ && record_->partial();
  showRecord();
}

bool TGraphic::followRecord() {
  if (!recordFollower_) return false;
  try {
    // As far as the points go, so that the record is of the same bytes.
    if (recordFollower_->update(record_, qint64(follower_.lineEnd())) == chart::RecordFollower::Change::None) return false;
  } catch (const IoError& e) {
    if (!recordFailed_) {
      recordFailed_ = true;
      report(e.message());
    }
    return false;
  }
  recordFailed_ = false;
  // Lines the log had to skip are said once, until it reads whole again.
  if (!record_ || !record_->partial()) partialReported_ = false;
  else if (!partialReported_) {
    partialReported_ = true;
    report(record_->events().complete() ? record_->problem : record_->events().summary());
  }
  showRecord();
  return true;
}

void TGraphic::showRecord() {
  menuSavePdf->setVisible(true);
  menuVerify->setVisible(true);
  menuBatch->setVisible(record_ != nullptr);
  if (!record_ && recordFollower_ && recordFollower_->reading()) {
    // A long log read off the GUI thread: the curve shows meanwhile.
    recordLine_->setText(QStringLiteral("Reading the run log %1 ...").arg(records::logNameFor(QFileInfo(FileName).fileName())));
    recordLine_->setToolTip({});
    progressBar_->hide();
    recordLine_->show();
    statusBar()->show();
    showZoom();
    return;
  }
  if (!record_) {
    // A file without a log: the window as it always was.
    recordLine_->hide();
    statusBar()->hide();
    showZoom();
    return;
  }
  QString text = chart::windowIdLine(*record_);
  recordLine_->setToolTip(chart::fileIdLine(*record_));
  if (record_->partial()) text += QLatin1Char('\n') + (record_->events().complete() ? record_->problem : record_->events().summary());
  recordLine_->setText(text);
  progressBar_->hide();
  recordLine_->show();
  statusBar()->show();
  showZoom();
}

const chart::ChartRecord* TGraphic::printedRecord(std::optional<chart::ChartRecord>& printed, bool say) {
  // A long log still being read: what is printed waits for its record.
  if (recordFollower_ && recordFollower_->reading()) {
    recordFollower_->finishReading();
    followRecord();
  }
  if (!record_ || !recordFollower_) return nullptr;
  // What is printed is what was verified: the shown bytes read again
  // through the same descriptors, or a record that says they changed.
  printed = recordFollower_->reread(*record_);
  if (printed->reading.changedWhileRead) {
    record_ = std::make_unique<chart::ChartRecord>(*printed);
    showRecord();
    if (say) report(QStringLiteral("The file %1 or its log changed after it was shown; what is printed says so").arg(FileName));
  }
  return &*printed;
}

void TGraphic::menuSavePdfClick() {
  if (loading_) return;
  if (Points.empty()) {
    op_.ask(BoxKind::Information, QStringLiteral("There is nothing to print."), Button::Ok);
    return;
  }
  const QFileInfo shown(FileName);
  // The data file's own folder, whatever the folder the program runs in.
  const QString path =
      op_.choosePdfFile(shown.absoluteDir().filePath(shown.completeBaseName() + QStringLiteral(".pdf")));
  if (path.isEmpty()) return;
  std::optional<chart::ChartRecord> printed;
  const chart::ChartRecord* record = printedRecord(printed);
  const QString error = chart::writePdf(path, printer().pageLayout(), windowTitle(),
                                        {ChartTitle, XAxisLabel, YAxisLabel, &Points, unit_}, record);
  if (!error.isEmpty()) report(error);
}

void TGraphic::menuVerifyClick() {
  if (loading_ || FileName.isEmpty() || !recordFollower_ || recordFollower_->verifying()) return;
  // With the keys as the key folder has them now; the shown record read
  // again (a change since shows there), and the files as they are now.
  recordFollower_->setKeys(chart::readingKeys(records::defaultKeyFolder(), &keyNotes_));
  if (recordFollower_->startVerify(record_.get())) {
    showVerified();
    return;
  }
  // Long files are read off the GUI thread: the window stays live, and the
  // outcome is said when it is in.
  statusBar()->show();
  statusBar()->showMessage(QStringLiteral("Verifying %1 and its log ...").arg(QFileInfo(FileName).fileName()));
  verifyPoll_->start();
}

bool TGraphic::showVerified() {
  if (!recordFollower_ || !recordFollower_->verifying()) {
    verifyPoll_->stop();
    return false;
  }
  std::optional<chart::RecordFollower::Verified> v = recordFollower_->takeVerified();
  if (!v) return false;
  verifyPoll_->stop();
  statusBar()->clearMessage();
  if (v->changed) record_ = std::make_unique<chart::ChartRecord>(std::move(*v->changed));
  if (!followRecord()) showRecord();
  area_->update();
  const records::VerifyResult& r = v->whole.verified();
  QString sentence = r.sentence;
  if (!keyNotes_.isEmpty()) sentence += QLatin1Char(' ') + keyNotes_.join(QLatin1Char(' '));
  op_.ask(r.exitStatus == 0 ? BoxKind::Information : BoxKind::Warning, sentence, Button::Ok);
  return true;
}

void TGraphic::menuBatchClick() {
  if (loading_ || !record_) return;
  emit batchRequested(FileName);
  // The new entry's marks and detail lines show at once: only the appended
  // line is read.
  if (followRecord()) area_->update();
}
