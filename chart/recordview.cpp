// The chart window's side of the run log: the file ID line, Save as PDF,
// Verify and Batch. The rest of the window is in view.cpp.
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPrinter>
#include <QProgressBar>
#include <QStatusBar>

#include "base/operator.h"
#include "chart/recordprint.h"
#include "chart/view.h"
#include "records/keys.h"

void TGraphic::loadRecord() {
  std::optional<chart::ChartRecord> read = chart::readChartRecord(FileName);
  record_ = read ? std::make_unique<chart::ChartRecord>(std::move(*read)) : nullptr;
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

void TGraphic::menuSavePdfClick() {
  if (loading_) return;
  if (Points.empty()) {
    op_.ask(BoxKind::Information, QStringLiteral("There is nothing to print."), Button::Ok);
    return;
  }
  const QFileInfo data(FileName);
  const QString path = op_.choosePdfFile(data.dir().filePath(data.completeBaseName() + QStringLiteral(".pdf")));
  if (path.isEmpty()) return;
  const QString error = chart::writePdf(path, printer().pageLayout(), windowTitle(),
                                        {ChartTitle, XAxisLabel, YAxisLabel, &Points}, record_.get());
  if (!error.isEmpty()) report(error);
}

void TGraphic::menuVerifyClick() {
  if (loading_ || FileName.isEmpty()) return;
  const records::VerifyResult r = chart::verifyShownFile(FileName, records::defaultKeyFolder());
  op_.ask(r.exitStatus == 0 ? BoxKind::Information : BoxKind::Warning, r.sentence, Button::Ok);
}

void TGraphic::menuBatchClick() {
  if (loading_ || !record_) return;
  emit batchRequested(FileName);
  // The new entry's marks and detail lines show at once.
  loadRecord();
  area_->update();
}
