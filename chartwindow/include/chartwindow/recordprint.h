#pragma once
// The printed pages on a printer or a PDF file (Qt's paged devices).
#include <QPageLayout>
#include <QString>

#include "chart/recordpages.h"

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

}  // namespace chart
