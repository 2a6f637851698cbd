// The chart window's tools after the specified commands: zoom and pan, the
// legend of the marks, Print the zoomed range and Export CSV. The rest of
// the window is in view.cpp and recordview.cpp.
#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSaveFile>
#include <QShortcut>
#include <QStatusBar>
#include <algorithm>
#include <cmath>

#include "base/operator.h"
#include "chart/csvexport.h"
#include "chart/loader.h"
#include "chart/recordfollower.h"
#include "chart/recordmarks.h"
#include "chartwindow/view.h"

namespace {

// One notch of a mouse wheel: a fifth closer.
constexpr double kNotch = 0.8;
// As a share of the range in view; the arrow keys and the Shift wheel both use it, so they pan
// equally far.
constexpr double kPanStep = 0.1;

// Gives the chosen path, or an empty string when the dialog was cancelled; menuExportCsvClick
// stops on an empty one.
QString chooseCsvFile(const QString& suggested) {
  // The folder and the name apart, as for Save as PDF.
  const QFileInfo proposed(suggested);
  QFileDialog dlg(QApplication::activeWindow(), QStringLiteral("Export CSV"), proposed.absolutePath());
  dlg.setAcceptMode(QFileDialog::AcceptSave);
  dlg.setOptions(QFileDialog::DontUseNativeDialog);
  dlg.setNameFilters({QStringLiteral("CSV files (*.csv)"), QStringLiteral("All files (*)")});
  dlg.setDefaultSuffix(QStringLiteral("csv"));
  dlg.selectFile(proposed.fileName());
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return {};
  return dlg.selectedFiles().constFirst();
}

}  // namespace

// Makes the actions but leaves the View menu and Export CSV hidden until syncZoom shows them. From
// then on showZoom decides which entries can be used.
void TGraphic::addTools() {
  QMenuBar* bar = menuBar();
  menuView = bar->addMenu(QStringLiteral("&View"));
  menuView->setObjectName(QStringLiteral("menuView"));
  menuZoomIn = menuView->addAction(QStringLiteral("Zoom &in"), this, &TGraphic::menuZoomInClick);
  menuZoomIn->setShortcuts({QKeySequence::ZoomIn, QKeySequence(Qt::Key_Plus)});
  menuZoomOut = menuView->addAction(QStringLiteral("Zoom &out"), this, &TGraphic::menuZoomOutClick);
  menuZoomOut->setShortcuts({QKeySequence::ZoomOut, QKeySequence(Qt::Key_Minus)});
  menuWholeFile = menuView->addAction(QStringLiteral("&Whole file"), this, &TGraphic::menuWholeFileClick);
  menuWholeFile->setShortcut(QKeySequence(Qt::Key_Home));
  menuView->addSeparator();
  menuLegend = menuView->addAction(QStringLiteral("&Legend"), this, &TGraphic::menuLegendClick);
  menuLegend->setCheckable(true);
  menuLegend->setChecked(true);
  menuLegend->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
  menuView->addSeparator();
  menuPrintZoomed = menuView->addAction(QStringLiteral("Print the &zoomed range"), this, &TGraphic::menuPrintZoomedClick);
  menuExportCsv = bar->addAction(QStringLiteral("E&xport CSV..."), this, &TGraphic::menuExportCsvClick);
  for (auto [a, name] : {std::pair{menuZoomIn, "menuZoomIn"}, {menuZoomOut, "menuZoomOut"},
                         {menuWholeFile, "menuWholeFile"}, {menuLegend, "menuLegend"},
                         {menuPrintZoomed, "menuPrintZoomed"}, {menuExportCsv, "menuExportCsv"}})
    a->setObjectName(QLatin1String(name));
  // Offered once a file is shown, like Save as PDF.
  menuView->menuAction()->setVisible(false);
  menuExportCsv->setVisible(false);
  menuPrintZoomed->setEnabled(false);
  // The arrows move a zoomed view a tenth of its width or height.
  const std::pair<Qt::Key, std::pair<double, double>> arrows[] = {
      {Qt::Key_Left, {-kPanStep, 0}}, {Qt::Key_Right, {kPanStep, 0}}, {Qt::Key_Up, {0, kPanStep}}, {Qt::Key_Down, {0, -kPanStep}}};
  // The lambda copies the step into a variable of its own: the arrows table is a local and is gone
  // by the time a key is pressed.
  for (const auto& [key, by] : arrows) {
    auto* arrow = new QShortcut(QKeySequence(key), this);
    connect(arrow, &QShortcut::activated, this, [this, by = by] {
      zoom_.panBy(by.first, by.second);
      showZoom();
      area_->update();
    });
  }
  auto* help = new QShortcut(QKeySequence::HelpContents, this);
  connect(help, &QShortcut::activated, this, &TGraphic::guideRequested);
  chooseCsv_ = chooseCsvFile;
}

// Brings the zoom in line with the points and the record now held. The days come first because
// WholeRange takes them, and showZoom comes last because it reads the zoom's state.
void TGraphic::syncZoom() {
  days_ = record_ ? chart::recordOverlay(*record_, Points, 1, unit_).days : std::vector<long long>{};
  zoom_.setWhole(chart::WholeRange(Points, days_));
  menuView->menuAction()->setVisible(true);
  menuExportCsv->setVisible(true);
  showZoom();
}

QDate TGraphic::firstDay() const { return days_.empty() ? QDate() : QDate::fromJulianDay(days_.front()); }

// Matches the menu entries and the status line to the zoom's state; the handlers that change the
// zoom call it before they repaint. The range is read only while zoomed, as there may be none
// otherwise.
void TGraphic::showZoom() {
  const bool zoomed = zoom_.zoomed();
  menuPrintZoomed->setEnabled(zoomed);
  menuWholeFile->setEnabled(zoomed);
  if (zoomed)
    zoomLine_->setText(QStringLiteral("Zoomed: %1 (Home: the whole file)")
                           .arg(chart::rangeText(*zoom_.range(), unit_, firstDay())));
  zoomLine_->setVisible(zoomed);
  // The strip is the record's line's too, and the load's progress.
  if (zoomed)
    statusBar()->show();
  else if (!recordLine_->isVisibleTo(statusBar()) && !busyShown_)
    statusBar()->hide();
}

void TGraphic::menuZoomInClick() {
  zoom_.zoomAt(0.5, 0.5, kNotch, chart::ChartZoom::Time);
  showZoom();
  area_->update();
}

// Widens both axes, while zooming in narrows time only, so a temperature range narrowed by the
// Ctrl wheel or a rectangle opens again too. The factor is 1 / 0.8 = 1.25, the reverse of one
// notch in.
void TGraphic::menuZoomOutClick() {
  zoom_.zoomAt(0.5, 0.5, 1 / kNotch, chart::ChartZoom::Both);
  showZoom();
  area_->update();
}

void TGraphic::menuWholeFileClick() {
  zoom_.home();
  showZoom();
  area_->update();
}

void TGraphic::menuLegendClick() { area_->update(); }

namespace {

// A position of the chart area as shares of the frame: 0 at its left and
// bottom, 1 at its right and top.
std::pair<double, double> shares(const chart::ChartFrame& f, QPoint at) {
  // Doubles, so the divisions keep their fractions: with left 50 and right 450, x = 150 gives 100
  // / 400 = 0.25. A frame without width or height gives the middle, 0.5, instead of a division by
  // zero. Screen y grows downwards, hence bottom minus y.
  const double w = f.right - f.left, h = f.bottom - f.top;
  return {w == 0 ? 0.5 : (at.x() - f.left) / w, h == 0 ? 0.5 : (f.bottom - at.y()) / h};
}

}  // namespace

void TGraphic::wheelAt(QPoint at, int angleDelta, Qt::KeyboardModifiers modifiers) {
  if (Points.empty() || angleDelta == 0) return;
  // Qt counts 120 units to a notch, and fine wheels send less. 240 is two notches, a factor of 0.8
  // x 0.8 = 0.64; -120 gives 1 / 0.8 = 1.25, so turning back widens the view.
  const double notches = angleDelta / 120.0;
  const auto [fx, fy] = shares(frame_, at);
  // Shift wins over Ctrl. It pans in time only, and turning the wheel forward goes to earlier
  // times.
  if (modifiers & Qt::ShiftModifier)
    zoom_.panBy(-notches * kPanStep, 0);
  else
    zoom_.zoomAt(fx, fy, std::pow(kNotch, notches),
                 modifiers & Qt::ControlModifier ? chart::ChartZoom::Temperature : chart::ChartZoom::Time);
  showZoom();
  area_->update();
}

void TGraphic::rectangleDragged(QPoint from, QPoint to) {
  if (Points.empty()) return;
  const auto [x1, y1] = shares(frame_, from);
  const auto [x2, y2] = shares(frame_, to);
  zoom_.zoomTo(x1, y1, x2, y2);
  showZoom();
  area_->update();
}

void TGraphic::panDragged(QPoint from, QPoint to) {
  const auto [x1, y1] = shares(frame_, from);
  const auto [x2, y2] = shares(frame_, to);
  // The chart follows the mouse: dragged to the right shows earlier times.
  zoom_.panBy(x1 - x2, y1 - y2);
  showZoom();
  area_->update();
}

void TGraphic::menuPrintZoomedClick() {
  if (!zoom_.zoomed()) return;
  const chart::ChartRange range = *zoom_.range();
  printPages(&range);
}

// Gives the lines, counted from 1 and both ends included, behind the points in the shown time
// range. Each point stands for group lines: with a group of 10, points 3 to 5 (counted from 0)
// give 3 x 10 + 1 = 31 to 6 x 10 = 60. Without a match last stays below first, which the caller
// tests.
std::pair<qint64, qint64> TGraphic::zoomedLines() const {
  const chart::ChartRange r = zoom_.shown();
  const std::vector<long long> t = chart::PointTimeline(Points, days_);
  const qint64 group = qint64(chart::GroupSize(std::uint64_t(follower_.lineEnd())));
  qint64 first = 0, last = -1;
  // The times need not rise steadily: the first and the last match set the ends, and lines between
  // them belong to the stretch even where a time falls outside the range.
  for (std::size_t i = 0; i < t.size(); ++i)
    if (t[i] >= r.start && t[i] <= r.end) {
      if (last < 0) first = qint64(i) * group + 1;
      last = qint64(i + 1) * group;
    }
  return {first, last};
}

void TGraphic::menuExportCsvClick() {
  if (loading_ || Points.empty() || !recordFollower_) return;
  // Passed on unchanged, 0 and 0 stand for the whole file; that is the case without a zoom and
  // after the answer No.
  std::pair<qint64, qint64> lines{0, 0};
  if (zoom_.zoomed()) {
    const Button b = op_.ask(BoxKind::Confirmation,
                             QStringLiteral("Export only the zoomed range, %1?\nNo exports the whole file.")
                                 .arg(chart::rangeText(*zoom_.range(), unit_, firstDay())),
                             Button::Yes | Button::No | Button::Cancel);
    if (b == Button::Cancel) return;
    if (b == Button::Yes) {
      lines = zoomedLines();
      if (lines.second < lines.first) {
        op_.ask(BoxKind::Information, QStringLiteral("There are no records in the zoomed range."), Button::Ok);
        return;
      }
    }
  }
  const QFileInfo shown(FileName);
  const QString path = chooseCsv_(shown.absoluteDir().filePath(shown.completeBaseName() + QStringLiteral(".csv")));
  if (path.isEmpty()) return;
  // The bytes shown, read again through the descriptors they were read through.
  chart::CsvSink sink(lines.first, lines.second);
  chart::ChartRecord read;
  read.dataName = shown.fileName();
  // The sizes are those of the reading on show, so lines added since stay out and the digests
  // compared below cover the same number of bytes. Without a record the size is the follower's
  // line end, and the log's is given as -1.
  read.reading = recordFollower_->readThrough(sink, record_ ? record_->reading.dataBytes : qint64(follower_.lineEnd()),
                                              record_ ? record_->reading.logBytes : -1);
  if (record_ && read.reading.dataDigest != record_->reading.dataDigest)
    report(QStringLiteral("The file %1 changed after it was shown; the CSV holds it as it reads now").arg(FileName));
  QSaveFile file(path);
  file.setDirectWriteFallback(true);
  if (!file.open(QIODevice::WriteOnly)) {
    report(QStringLiteral("Exporting failed: the file %1 cannot be written: %2").arg(path, file.errorString()));
    return;
  }
  // commit() runs only after writeCsv has succeeded, because it is what moves a temporary file to
  // the chosen name.
  if (!chart::writeCsv(file, sink.rows(), read, {read.dataName, unit_}) || !file.commit())
    report(QStringLiteral("Exporting failed: the file %1 could not be finished: %2").arg(path, file.errorString()));
}
