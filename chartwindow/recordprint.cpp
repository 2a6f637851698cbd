/*
 * Turns a chart and its optional record into pages, on a printer or in a PDF file. writeRecordPdf
 * needs no window: it loads the points, brings the record up to the same byte position and hands
 * both to writePdf, which runs paintPages on a PDF writer. Failures to write come back as text,
 * and an empty string means success.
 */
#include "chartwindow/recordprint.h"

#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QDateTime>
#include <QFileInfo>
#include <sys/stat.h>
#include <QSaveFile>
#include <cstring>

#include "base/ioerror.h"
#include "chart/captions.h"
#include "chart/follower.h"
#include "chart/paintercanvas.h"
#include "chart/recordfollower.h"

namespace chart {

// The painter must already be active on the device, and the caller ends it.
bool paintPages(QPainter& painter, QPagedPaintDevice& device, int W, int H, const ChartPage& chart,
                const ChartRecord* record) {
  PainterCanvas canvas(painter);
  const RecordPages pages(canvas, W, H, chart, record);
  for (int i = 0; i < pages.count(); ++i) {
    // Beginning the painter already opened the first page, so three pages take two newPage calls.
    if (i > 0 && !device.newPage()) return false;
    pages.draw(canvas, i);
  }
  return true;
}

QString writePdf(const QString& path, const QPageLayout& layout, const QString& title, const ChartPage& chart,
                 const ChartRecord* record) {
  // Written beside its name and renamed at the end, so a failed save leaves
  // no half file and an earlier one whole; the file's own error says why.
  QSaveFile file(path);
  // Where the folder admits no new file, an existing one is written in place, without the rename
  // at the end.
  file.setDirectWriteFallback(true);
  if (!file.open(QIODevice::WriteOnly))
    return QStringLiteral("Saving failed: the file %1 cannot be written: %2").arg(path, file.errorString());
  QPdfWriter writer(&file);
  // QPdfWriter's own 1200 dpi would make every letter a quarter of its size.
  writer.setResolution(kPageDpi);
  writer.setPageLayout(layout);
  writer.setTitle(title);
  writer.setCreator(QStringLiteral("Calvor"));
  QPainter painter;
  if (!painter.begin(&writer))
    return QStringLiteral("Saving failed: the file %1 cannot be written: %2").arg(path, file.errorString());
  const QRect page = writer.pageLayout().paintRectPixels(kPageDpi);
  const bool drawn = paintPages(painter, writer, page.width(), page.height(), chart, record);
  // The order matters: end() writes out the rest of the PDF before commit() renames the file. If
  // either of the first two tests fails, commit() is skipped and the temporary file is discarded.
  if (!painter.end() || !drawn || !file.commit())
    return QStringLiteral("Saving failed: the file %1 could not be finished: %2").arg(path, file.errorString());
  return {};
}

QPageLayout chartPageLayout() {
  QPrinter printer(QPrinter::HighResolution);
  printer.setResolution(kPageDpi);
  printer.setPageOrientation(QPageLayout::Landscape);
  return printer.pageLayout();
}

// Status 0 means the PDF was written and its record is proven, 1 written without that proof, 2
// unreadable input, 74 no PDF written.
PdfResult writeRecordPdf(const QString& dataPath, const QString& pdfPath, const records::ReadingOptions& keys,
                         temperature::Unit unit) {
  PdfResult out;
  RecordFollower files(dataPath, keys);
  files.checkFiles();
  auto unreadable = [&](const QString& why) {
    out.status = 2;
    out.error = QStringLiteral("the file could not be read: %1").arg(why);
    return out;
  };
  // A negative descriptor is a negated errno: -2 gives the text of error 2.
  if (files.dataFd() < 0) return unreadable(QStringLiteral("%1: %2").arg(dataPath, QString::fromLocal8Bit(std::strerror(-files.dataFd()))));
  // The PDF must not take the place of the record it shows.
  struct stat pdf {};
  const bool exists = ::stat(QFile::encodeName(pdfPath).constData(), &pdf) == 0;
  auto same = [&](const QString& path) {
    struct stat st {};
    // Device and inode are compared, not names, so a link or another spelling of the path is
    // caught too.
    return exists && ::stat(QFile::encodeName(path).constData(), &st) == 0 && st.st_dev == pdf.st_dev &&
           st.st_ino == pdf.st_ino;
  };
  for (const QString& own : {dataPath, records::logNameFor(dataPath)})
    if (same(own)) {
      out.status = 74;
      out.error = QStringLiteral("the PDF %1 would replace %2").arg(pdfPath, own);
      return out;
    }
  Follower follower(dataPath);
  follower.setDescriptor([&files] { return files.dataFd(); });
  std::vector<TMyPoint> points;
  std::unique_ptr<ChartRecord> record;
  try {
    follower.load(points);
    files.update(record, qint64(follower.lineEnd()));
  } catch (const IoError& e) {
    return unreadable(e.message());
  }
  // A null record is no error: the chart is then printed without one.
  if (record && !record->reading.events) return unreadable(record->problem);
  if (record && record->partial())
    out.warnings << (record->events().complete() ? record->problem : record->events().summary());
  // The title's date is the file's last change, as the window has it.
  QDate modified;
  struct stat d {};
  // Asked of the open descriptor, so the date stays that of the file read even if its name is
  // taken over.
  if (::fstat(files.dataFd(), &d) == 0) modified = QDateTime::fromSecsSinceEpoch(d.st_mtim.tv_sec).date();
  const ChartCaptions c = chartCaptions(dataPath, modified, unit);
  const QString error =
      writePdf(pdfPath, chartPageLayout(), c.window, {c.title, c.xLabel, c.yLabel, &points, unit}, record.get());
  if (!error.isEmpty()) {
    out.status = 74;
    out.error = error;
    return out;
  }
  out.status = record && record->verdict(unit).proven() ? 0 : 1;
  return out;
}

}  // namespace chart
