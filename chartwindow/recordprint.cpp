#include "chartwindow/recordprint.h"

#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>

#include "chart/paintercanvas.h"

namespace chart {

bool paintPages(QPainter& painter, QPagedPaintDevice& device, int W, int H, const ChartPage& chart,
                const ChartRecord* record) {
  PainterCanvas canvas(painter);
  const RecordPages pages(canvas, W, H, chart, record);
  for (int i = 0; i < pages.count(); ++i) {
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
  if (!painter.end() || !drawn || !file.commit())
    return QStringLiteral("Saving failed: the file %1 could not be finished: %2").arg(path, file.errorString());
  return {};
}

}  // namespace chart
