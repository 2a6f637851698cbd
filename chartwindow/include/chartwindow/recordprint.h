#pragma once
// The printed pages on a printer or a PDF file (Qt's paged devices).
#include <QPageLayout>
#include <QString>
#include <QStringList>

#include "chart/recordpages.h"
#include "records/reading.h"

class QPainter;
class QPagedPaintDevice;

namespace chart {

// The resolution the pages are laid out for: the layout's sizes are
// printer dots of 300 dpi.
inline constexpr int kPageDpi = 300;

// Draws every page on `device` through `painter` (already begun on it);
// W x H is the printable area in the device's units. False when a new
// page could not be started.
bool paintPages(QPainter& painter, QPagedPaintDevice& device, int W, int H, const ChartPage& chart,
                const ChartRecord* record);

// Writes the pages to a PDF file at 300 dpi with the given page layout.
// Empty on success, otherwise the message for the operator.
QString writePdf(const QString& path, const QPageLayout& layout, const QString& title, const ChartPage& chart,
                 const ChartRecord* record);

// The page of a chart printer as the chart window sets it when it becomes
// active: the default paper, landscape.
QPageLayout chartPageLayout();

// calvor --pdf: the pages Save as PDF writes of the data file at `dataPath`
// (as named), written to `pdfPath`, with no window. The files are opened
// once and the points and the record read through those descriptors, as
// the chart window reads them. Status 0 when the record proves the hold, 1
// when it does not, 2 when the data file or its log cannot be read, 74 when
// the PDF cannot be written; `error` says why for 2 and 74, `warnings` what
// the reading had to skip.
struct PdfResult {
  int status = 0;
  QString error;
  QStringList warnings;
};
PdfResult writeRecordPdf(const QString& dataPath, const QString& pdfPath, const records::ReadingOptions& keys,
                         temperature::Unit unit);

}  // namespace chart
