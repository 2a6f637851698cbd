#pragma once
// The chart window: shows one data file as a temperature curve over the
// time of day, follows it while it grows, reads out the point under the
// mouse, and prints it on one landscape page.
#include <QDate>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/temperature.h"
#include "chart/followpacer.h"
#include "chart/follower.h"
#include "chart/mypoint.h"
#include "chart/zoom.h"

class Operator;
class QAction;
class QFileSystemWatcher;
class QLabel;
class QPainter;
class QPrinter;
class QMenu;
class QProgressBar;
class QTimer;
namespace chart {
class ChartCanvas;
struct ChartRecord;
class RecordFollower;
}

class TGraphic : public QMainWindow {
  Q_OBJECT
 public:
  // Message boxes and the general error report go through `op`.
  explicit TGraphic(Operator& op, QWidget* parent = nullptr);
  ~TGraphic() override;

  std::vector<TMyPoint> Points;
  QString ChartTitle;
  QString XAxisLabel;
  QString YAxisLabel;
  QString FileName;
  // The shown file's run log, read with the file and followed with it;
  // null without a log.
  const chart::ChartRecord* record() const { return record_.get(); }
  // Files longer than this (data file and log) have their record read and
  // verified off the GUI thread (chart::RecordFollower); tests lower it
  // before a file is opened.
  void setReadInCallBytes(qint64 bytes) { readInCallBytes_ = bytes; }

  // Names the file and loads it. A name over 255 characters is refused
  // (IoError) rather than cut into another path.
  void OpenFile(const QString& Name);
  // Reads FileName into Points and sets the captions; throws IoError. The
  // captions change only after a complete read.
  void LoadFile();
  // Run by the program's activation tracker when this window becomes the
  // program's active window: prints go landscape again.
  void FormActivate();
  // True while a load runs (it lets events through between blocks).
  bool loading() const { return loading_; }
  // The one printer used for setup, activation and printing, made at its
  // first use.
  QPrinter& printer();
  // The client area the chart is drawn on.
  QWidget* chartArea() const { return area_; }
  // The unit of the scale's caption and labels, the read-out, the marks and
  // the printed pages (the plant settings' unit); °C until set.
  void setTemperatureUnit(temperature::Unit unit);
  temperature::Unit temperatureUnit() const { return unit_; }

  void menuPrintClick();
  void menuPrinterSetupClick();
  void menuRefreshClick();
  void menuCloseClick();
  // Shown once a file is shown: the printed pages into a PDF file, and
  // Verify of the file and its log (recordview.cpp).
  void menuSavePdfClick();
  void menuVerifyClick();
  // Shown only while the shown file has a log: asks for its batch details
  // (batchRequested, which the program answers), then reads the log again.
  void menuBatchClick();

  QAction* menuPrint;
  QAction* menuPrinterSetup;
  QAction* menuRefresh;
  QAction* menuClose;
  QAction* menuSavePdf;
  QAction* menuVerify;
  QAction* menuBatch;
  // Opens the office's "Plant database" window (plantDatabaseRequested);
  // shown only where the program offers one.
  QAction* menuPlantDatabase;
  // The file ID with how to check it, and whether the log was read whole.
  QLabel* recordLine() const { return recordLine_; }

  // The chart's tools after the specified commands (viewtools.cpp), shown
  // once a file is shown. Zoom: the wheel zooms the time axis about the
  // mouse, Ctrl+wheel the temperature scale and Shift+wheel pans; a
  // rectangle dragged with the left button zooms to it, a drag with the
  // right or middle button (or Shift and the left) pans; Home, or Whole
  // file, shows the whole file as specified. The zoomed range is named in
  // the status strip. Print and the record's pages chart the whole file;
  // Print the zoomed range charts what is shown and says so on the page.
  QMenu* menuView;
  QAction* menuZoomIn;
  QAction* menuZoomOut;
  QAction* menuWholeFile;
  QAction* menuLegend;  // the key to the marks, shown or hidden (shown at first)
  QAction* menuPrintZoomed;
  QAction* menuExportCsv;
  void menuZoomInClick();
  void menuZoomOutClick();
  void menuWholeFileClick();
  void menuLegendClick();
  void menuPrintZoomedClick();
  // Export CSV...: the shown records, of the whole file or (asked when
  // zoomed) of the zoomed range, into a file the operator names.
  void menuExportCsvClick();
  const chart::ChartZoom& zoom() const { return zoom_; }
  // Where the frame and its scales were painted last.
  const chart::ChartFrame& paintedFrame() const { return frame_; }
  // What the mouse does in the chart area, at positions of the area.
  void wheelAt(QPoint at, int angleDelta, Qt::KeyboardModifiers modifiers);
  void rectangleDragged(QPoint from, QPoint to);
  void panDragged(QPoint from, QPoint to);
  // The status strip's line naming the zoomed range; hidden unzoomed.
  QLabel* zoomLine() const { return zoomLine_; }
  // The file dialog of Export CSV..., starting at `suggested`; empty when
  // cancelled. Tests give their own.
  void setCsvChooser(std::function<QString(const QString& suggested)> choose) { chooseCsv_ = std::move(choose); }

  // Loads shorter than this show no progress and let no events through.
  void setProgressDelayMs(int ms) { busyAfterMs_ = ms; }

 signals:
  // Batch details for the shown data file; the entry is written when this returns.
  void batchRequested(const QString& dataFile);
  // Plant database... was chosen.
  void plantDatabaseRequested();
  // F1: the operator's guide.
  void guideRequested();
  // A file was opened and shown (for the recent files).
  void fileOpened(const QString& path);

 public:

  // Paints the client area: white, and the chart when there are points.
  void FormPaint(QPainter& painter);
  // The chart of the client area (as FormPaint draws it) on `canvas`.
  void drawOn(chart::ChartCanvas& canvas);

  // Brings the picture up to the file and its run log as they are now, as
  // the file watcher and the once-a-second check do while the window is
  // visible. A failure of either keeps the picture, is reported once until
  // an update of that file succeeds again and does not stop the following
  // of the other; while a load runs, or while the window is hidden, it does
  // nothing.
  void followFile();
  // The check that runs once a second while the window is visible.
  const QTimer* followTimer() const { return followTimer_; }
  // The watcher's reports and the check are paced: the file is followed at
  // most once a second, however often it changes (chart/followpacer.h). The
  // pacing's clock, in monotonic milliseconds; tests drive their own.
  void setFollowClock(std::function<qint64()> nowMs) { followClock_ = std::move(nowMs); }
  // The files the watcher watches: the file and its log once it exists
  // (none while the window is hidden).
  QStringList watchedFiles() const;

  // The read-out of the point nearest to `at` in the chart area as last
  // painted; empty when no point is painted. The mouse shows it as a tooltip.
  QString readoutAt(QPoint at) const;

 protected:
  void resizeEvent(QResizeEvent* event) override;  // FormResize
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void FormResize();
  void fitOuterSize();
  void report(const QString& message);
  void beginLoad();
  void loadProgress(double share);
  void endLoad();
  void setCaptions();
  void watchFile();
  void loadRecord();
  void showRecord();
  // Opens the shown file's descriptors, through which points and record are read.
  void openRecord();
  // The record to print: the shown one read again, or one that says it
  // changed (said to the operator when `say`).
  const chart::ChartRecord* printedRecord(std::optional<chart::ChartRecord>& printed, bool say = true);
  bool followRecord();  // true when the record changed
  bool showVerified();  // Verify's outcome said, once it is in
  // The data file the followed run went on in, when its log said so since
  // the file was opened (a continued-in entry); empty otherwise.
  QString continuedIn() const;
  std::size_t continuedSeen_ = 0;  // continued-in entries of the record when the file was opened
  void askFollow();      // a change reported: followed now or when due
  void armFollowDelay();
  void addTools();     // the added commands, after the specified ones
  void syncZoom();     // the whole file's axes changed: the zoom keeps inside them
  void showZoom();     // the zoom's commands and its line in the status strip
  void printPages(const chart::ChartRange* range);
  // The shown points' data lines in the zoomed range, first and last.
  std::pair<qint64, qint64> zoomedLines() const;
  QDate firstDay() const;  // of the time axis, where the log dates the points

  Operator& op_;
  QWidget* area_;
  QProgressBar* progressBar_;
  QLabel* recordLine_;
  std::unique_ptr<chart::ChartRecord> record_;
  std::unique_ptr<chart::RecordFollower> recordFollower_;
  bool recordFailed_ = false;     // a failure episode of the log's following is reported
  bool partialReported_ = false;  // the log read in part is said
  QStringList keyNotes_;          // what the key folder's files say, for Verify
  std::optional<qint64> readInCallBytes_;
  std::unique_ptr<QPrinter> printer_;
  bool loading_ = false;
  bool outerSizeFitted_ = false;
  bool busyShown_ = false;
  QElapsedTimer loadClock_;
  qint64 lastEventsMs_ = 0;
  qint64 busyAfterMs_ = 200;
  chart::Follower follower_;
  bool followFailed_ = false;  // a failure episode of following is reported
  QFileSystemWatcher* watcher_;
  struct WatchedId {
    dev_t device = 0;
    ino_t inode = 0;
  };
  std::array<WatchedId, 2> watchedIds_;  // of the file and of its log, as watched
  QTimer* followTimer_;
  QTimer* verifyPoll_;  // looks for Verify's outcome while long files are read
  chart::FollowPacer followPacer_;
  QTimer* followDelay_;  // runs the held report when it falls due
  std::function<qint64()> followClock_;
  std::vector<QPoint> curve_;  // where the points were painted last
  chart::ChartZoom zoom_;
  chart::ChartFrame frame_;  // as painted last
  std::vector<long long> days_;  // the points' days, where the log dates them
  QLabel* zoomLine_;
  std::function<QString(const QString&)> chooseCsv_;
  temperature::Unit unit_ = temperature::Unit::Celsius;
};
