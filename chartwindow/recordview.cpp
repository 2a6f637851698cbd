// The chart window's side of the run log: the file ID line, Save as PDF,
// Verify and Batch. The rest of the window is in view.cpp.
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPrinter>
#include <QProgressBar>
#include <QStatusBar>

#include "base/ioerror.h"
#include "base/operator.h"
#include "chart/recordfollower.h"
#include "chartwindow/recordprint.h"
#include "chartwindow/view.h"
#include "records/keys.h"

void TGraphic::loadRecord() {
  recordFollower_ = std::make_unique<chart::RecordFollower>(FileName);
  recordFollower_->load(record_);
  verifyRecord();
  // What the record line says already, following does not report again.
  recordFailed_ = recordFollower_->failed();
  partialReported_ = record_ && record_->partial();
  showRecord();
}

bool TGraphic::followRecord() {
  if (!recordFollower_) return false;
  try {
    if (recordFollower_->update(record_) == chart::RecordFollower::Change::None) return false;
  } catch (const IoError& e) {
    if (!recordFailed_) {
      recordFailed_ = true;
      report(e.message());
    }
    return false;
  }
  recordFailed_ = false;
  // A new seal gives a new file ID: shown once Verify has checked it.
  if (record_ && (!record_->verified || record_->verified->fileId != record_->fileId)) verifyRecord();
  // Lines the log had to skip are said once, until it reads whole again.
  if (!record_->partial()) partialReported_ = false;
  else if (!partialReported_) {
    partialReported_ = true;
    report(record_->log.complete() ? record_->problem : record_->log.summary());
  }
  showRecord();
  return true;
}

void TGraphic::showRecord() {
  menuSavePdf->setVisible(true);
  menuVerify->setVisible(true);
  menuBatch->setVisible(record_ != nullptr);
  if (!record_) {
    // A file without a log: the window as it always was.
    recordLine_->hide();
    statusBar()->hide();
    return;
  }
  QString text = chart::windowIdLine(*record_);
  recordLine_->setToolTip(chart::fileIdLine(*record_));
  if (record_->partial()) text += QLatin1Char('\n') + (record_->log.complete() ? record_->problem : record_->log.summary());
  recordLine_->setText(text);
  progressBar_->hide();
  recordLine_->show();
  statusBar()->show();
}

void TGraphic::verifyRecord() {
  if (record_) record_->verified = chart::verifyShownFile(FileName, records::defaultKeyFolder());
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
  verifyRecord();
  const QString error = chart::writePdf(path, printer().pageLayout(), windowTitle(),
                                        {ChartTitle, XAxisLabel, YAxisLabel, &Points, unit_}, record_.get());
  if (!error.isEmpty()) report(error);
}

void TGraphic::menuVerifyClick() {
  if (loading_ || FileName.isEmpty()) return;
  const records::VerifyResult r = chart::verifyShownFile(FileName, records::defaultKeyFolder());
  if (record_) {
    record_->verified = r;
    showRecord();
  }
  op_.ask(r.exitStatus == 0 ? BoxKind::Information : BoxKind::Warning, r.sentence, Button::Ok);
}

void TGraphic::menuBatchClick() {
  if (loading_ || !record_) return;
  emit batchRequested(FileName);
  // The new entry's marks and detail lines show at once: only the appended
  // line is read.
  if (followRecord()) area_->update();
}
