#include "chart/view.h"

#include <QApplication>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLocale>
#include <QMenuBar>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QWindow>

#include "chart/drawchart.h"
#include "base/ioerror.h"
#include "base/limits.h"
#include "chart/loader.h"
#include "base/operator.h"
#include "chart/paintercanvas.h"

TGraphic* Graphic = nullptr;

namespace {

constexpr int kOuterWidth = 740;
constexpr int kOuterHeight = 360;
constexpr qint64 kEventsEveryMs = 50;
// The layout's sizes are printer dots of the 300 dpi printers it was made
// for (title 72 dots, frame pen 3 dots, 200 dots from the top). Qt's high
// resolution is 1200 dpi for every Linux printer (all print through PDF),
// where the same numbers give 1.5 mm letters and a hairline frame.
constexpr int kPrintDpi = 300;

// The client area; the menu bar and the status bar lie outside it.
class ChartArea : public QWidget {
 public:
  explicit ChartArea(TGraphic* owner) : QWidget(owner), owner_(owner) {
    setAutoFillBackground(false);
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    owner_->FormPaint(p);
  }

 private:
  TGraphic* owner_;
};

// A printer for the chart: printer dots of kPrintDpi.
std::unique_ptr<QPrinter> makePrinter() {
  auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
  printer->setResolution(kPrintDpi);
  return printer;
}

// A new printer with the operator's settings of `old`: a printer whose print
// failed stays "active" and refuses every later print and every change.
std::unique_ptr<QPrinter> freshPrinter(const QPrinter& old) {
  auto printer = makePrinter();
  if (old.outputFormat() == QPrinter::NativeFormat && !old.printerName().isEmpty())
    printer->setPrinterName(old.printerName());
  if (!old.outputFileName().isEmpty()) {
    printer->setOutputFormat(old.outputFormat());
    printer->setOutputFileName(old.outputFileName());
  }
  printer->setPageLayout(old.pageLayout());
  printer->setCopyCount(old.copyCount());
  printer->setDuplex(old.duplex());
  printer->setColorMode(old.colorMode());
  return printer;
}

// Where a print would go: nowhere without a printer and an output file.
bool hasDestination(const QPrinter& printer) {
  if (!printer.outputFileName().isEmpty()) return true;
  return printer.outputFormat() == QPrinter::NativeFormat && !printer.printerName().isEmpty();
}

QString shortDate(const QDate& date) {
  const QLocale system = QLocale::system();
  // Without regional settings the date reads month/day/two-digit year.
  if (system.language() == QLocale::C || system.dateFormat(QLocale::ShortFormat).isEmpty())
    return QLocale::c().toString(date, QStringLiteral("M/d/yy"));
  return system.toString(date, QLocale::ShortFormat);
}

}  // namespace

TGraphic::TGraphic(Operator& op, QWidget* parent)
    : QMainWindow(parent), op_(op) {
  setWindowTitle(QStringLiteral("Graphic"));
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);

  QMenuBar* bar = menuBar();
  menuPrint = bar->addAction(QStringLiteral("&Print"), this, &TGraphic::menuPrintClick);
  menuPrinterSetup = bar->addAction(QStringLiteral("Printer &Setup ..."), this, &TGraphic::menuPrinterSetupClick);
  menuRefresh = bar->addAction(QStringLiteral("&Refresh"), this, &TGraphic::menuRefreshClick);
  menuClose = bar->addAction(QStringLiteral("&Close"), this, &TGraphic::menuCloseClick);
  menuPrint->setObjectName(QStringLiteral("menuPrint"));
  menuPrinterSetup->setObjectName(QStringLiteral("menuPrinterSetup"));
  menuRefresh->setObjectName(QStringLiteral("menuRefresh"));
  menuClose->setObjectName(QStringLiteral("menuClose"));

  area_ = new ChartArea(this);
  area_->setObjectName(QStringLiteral("chartArea"));
  setCentralWidget(area_);

  progressBar_ = new QProgressBar;
  progressBar_->setRange(0, 1000);
  statusBar()->addWidget(progressBar_, 1);
  statusBar()->hide();

  // Until the window is shown the frame is unknown; the outer size is fitted
  // at the first showing.
  move(67, 261);
  resize(kOuterWidth, kOuterHeight);
}

TGraphic::~TGraphic() {
  if (Graphic == this) Graphic = nullptr;
}

void TGraphic::OpenFile(const QString& Name) {
  if (loading_) throw IoError(QStringLiteral("Another data file is still being loaded"));
  requireTextLimit(Name);
  FileName = Name;
  LoadFile();
}

void TGraphic::LoadFile() {
  if (loading_) throw IoError(QStringLiteral("Another data file is still being loaded"));
  loading_ = true;
  busyShown_ = false;
  loadClock_.start();
  lastEventsMs_ = -kEventsEveryMs;
  // The old chart stays on screen while the file is read; the new points
  // replace it at the end, also those of the groups read before a failure.
  std::vector<TMyPoint> loaded;
  try {
    chart::LoadPoints(FileName, loaded, [this](double share) { loadProgress(share); });
  } catch (...) {
    Points = std::move(loaded);
    endLoad();
    throw;
  }
  Points = std::move(loaded);
  endLoad();

  const QDate modified = QFileInfo(FileName).lastModified().date();
  setWindowTitle(QStringLiteral("Graphics - ") + FileName);
  ChartTitle = QStringLiteral("Pasteurization process on ") + shortDate(modified);
  XAxisLabel = QStringLiteral("Time");
  YAxisLabel = QStringLiteral("Temperature, \u00B0C");
  if (isVisible()) area_->repaint();
}

void TGraphic::endLoad() {
  loading_ = false;
  if (!busyShown_) return;
  busyShown_ = false;
  QApplication::restoreOverrideCursor();
  statusBar()->hide();
}

void TGraphic::loadProgress(double share) {
  // A long file keeps the program alive: the window repaints, sampling goes
  // on, and a second load is refused while this one runs.
  const qint64 now = loadClock_.elapsed();
  if (now < busyAfterMs_ || now - lastEventsMs_ < kEventsEveryMs) return;
  if (!busyShown_) {
    busyShown_ = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    statusBar()->show();
  }
  progressBar_->setValue(int(share * 1000));
  lastEventsMs_ = now;
  QApplication::processEvents();
}

QPrinter& TGraphic::printer() {
  // Made at first use: a printer loads the print system, which would
  // lengthen the program's start-up.
  if (!printer_) printer_ = makePrinter();
  return *printer_;
}

void TGraphic::FormActivate() { printer().setPageOrientation(QPageLayout::Landscape); }

void TGraphic::FormPaint(QPainter& painter) {
  painter.fillRect(area_->rect(), Qt::white);
  if (Points.empty()) return;
  chart::PainterCanvas canvas(painter);
  chart::DrawChart(canvas, area_->width(), area_->height(), ChartTitle, XAxisLabel, YAxisLabel, Points, 1, 0);
}

void TGraphic::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  FormResize();
}

void TGraphic::FormResize() { area_->update(); }

void TGraphic::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (outerSizeFitted_) return;
  outerSizeFitted_ = true;
  fitOuterSize();
  // A window manager reports the frame only after it has framed the window.
  QTimer::singleShot(250, this, [this] { fitOuterSize(); });
}

void TGraphic::fitOuterSize() {
  const QWindow* w = windowHandle();
  if (!w) return;
  const QMargins m = w->frameMargins();
  const QSize client(kOuterWidth - m.left() - m.right(), kOuterHeight - m.top() - m.bottom());
  if (size() != client && size() == QSize(kOuterWidth, kOuterHeight)) resize(client);
}

void TGraphic::report(const QString& message) { op_.reportError(message); }

void TGraphic::menuPrintClick() {
  if (loading_) return;
  if (Points.empty()) {
    op_.ask(BoxKind::Information, QStringLiteral("There is nothing to print."), Button::Ok);
    return;
  }
  if (!hasDestination(printer())) {
    report(QStringLiteral("Cannot print: there is no printer and no output file. Choose a printer or "
                          "\"Print to File\" in Printer Setup"));
    return;
  }
  printer_->setDocName(windowTitle());
  printer_->setResolution(kPrintDpi);
  QPainter painter;
  if (!painter.begin(printer_.get())) {
    const bool toFile = !printer_->outputFileName().isEmpty();
    report(toFile ? QStringLiteral("Printing failed: the file %1 cannot be written").arg(printer_->outputFileName())
                  : QStringLiteral("Printing failed: the printer %1 cannot be used").arg(printer_->printerName()));
    printer_ = freshPrinter(*printer_);
    return;
  }
  const QRect page = printer_->pageLayout().paintRectPixels(printer_->resolution());
  chart::PainterCanvas canvas(painter);
  chart::DrawChart(canvas, page.width(), page.height(), ChartTitle, XAxisLabel, YAxisLabel, Points, 3, 200);
  if (!painter.end()) {
    report(QStringLiteral("Printing failed: the page could not be finished"));
    printer_ = freshPrinter(*printer_);
  }
}

void TGraphic::menuPrinterSetupClick() {
  QPrintDialog dialog(&printer(), this);
  dialog.setWindowTitle(QStringLiteral("Printer Setup"));
  // The dialog only chooses printer, paper and orientation; nothing is
  // printed when it closes.
  if (auto* buttons = dialog.findChild<QDialogButtonBox*>())
    if (QPushButton* accept = buttons->button(QDialogButtonBox::Ok)) accept->setText(QStringLiteral("OK"));
  dialog.exec();
}

void TGraphic::menuRefreshClick() {
  if (loading_) return;
  try {
    LoadFile();  // repaints a visible window itself
  } catch (const IoError& e) {
    report(e.message());
  }
}

void TGraphic::menuCloseClick() { hide(); }
