// Calvor: supervises one pasteurization controller over a serial line.
#include <QApplication>
#include <QMessageBox>
#include <cstdio>

#include "app/cli.h"
#include "app/instancelock.h"
#include "app/office.h"
#include "app/program.h"
#include "app/shell.h"
#include "base/clock.h"
#include "base/ioerror.h"
#include "base/operator.h"
#include "chartwindow/view.h"
#include "config/config.h"
#include "controller/portmap.h"
#include "controller/posixcomm.h"

namespace {
constexpr int kUnavailable = 69;  // EX_UNAVAILABLE of sysexits.h: the station already runs, no database
constexpr int kCannotRead = 66;   // EX_NOINPUT: the file to chart cannot be read
}  // namespace

int main(int argc, char** argv) {
  // The command-line modes end here, before anything touches a display.
  if (const std::optional<int> status = cli::runCommandLine(argc, argv)) return *status;
  QApplication app(argc, argv);
  // What Qt left of the arguments may name a station and a data file for the chart window.
  const std::variant<cli::WindowArguments, cli::UsageError> given = cli::windowArguments(app.arguments().mid(1));
  if (const auto* e = std::get_if<cli::UsageError>(&given)) {
    std::fputs(cli::usageErrorText(*e).toLocal8Bit().constData(), stderr);
    return cli::kUsageError;
  }
  const cli::WindowArguments& args = std::get<cli::WindowArguments>(given);
  if (args.storeBrowse) {
    QString why;
    const std::unique_ptr<store::Catalogue> catalogue =
        args.connection ? store::openCatalogue(*args.connection, why)
                        : office::OpenPlantDatabase(config::ConfigPathFor(QCoreApplication::applicationDirPath()), true, why);
    if (!catalogue) {
      std::fputs(QStringLiteral("calvor: the plant database cannot be opened: %1.\n").arg(why).toLocal8Bit().constData(),
                 stderr);
      return kUnavailable;
    }
    auto office = CreateOfficeProgram(*catalogue);
    office->window->show();
    office->window->refresh();
    app.exec();
    return 0;
  }
  const StationFolders folders = StationFoldersFor(args.station, QCoreApplication::applicationDirPath());
  const QString& configPath = folders.configPath;
  // One main window a station, taken before anything reads the station's
  // run markers: a second copy would take the running run for an abandoned
  // one. A file opened meanwhile (from the desktop) gets a chart of its own.
  QString holder;
  const std::optional<StationLock> lock = StationLock::take(folders.stateFolder, &holder);
  if (!lock) {
    if (!args.file.isEmpty()) {
      auto chart = CreateChartProgram(configPath);
      try {
        chart->graphic->OpenFile(args.file);
      } catch (const IoError& e) {
        QMessageBox::critical(nullptr, QStringLiteral("Calvor"), e.message() + QLatin1Char('.'));
        return kCannotRead;
      }
      chart->graphic->show();
      app.exec();
      return 0;
    }
    const QString text = stationRunningText(args.station, holder);
    std::fputs(QStringLiteral("calvor: %1\n").arg(text).toLocal8Bit().constData(), stderr);
    QMessageBox::critical(nullptr, QStringLiteral("Calvor"), text);
    return kUnavailable;
  }
  SystemClock clock;
  const controller::PortMap ports = controller::PortMap::load(config::PortsFilePathFor(configPath));
  const QStringList lockDirs = controller::PosixComm::defaultLockDirs();
  controller::PosixComm comm(ports, lockDirs);
  ProgramSetup setup{clock, comm, configPath, ports, lockDirs};
  setup.station = args.station;
  setup.stateFolder = folders.stateFolder;
  // Where this station uploads, the chart window offers what the database holds.
  QString noDatabase;
  const std::unique_ptr<store::Catalogue> catalogue = office::OpenPlantDatabase(configPath, false, noDatabase);
  setup.catalogue = catalogue.get();
  auto program = CreateProgram(setup);
  program->mainForm->show();
  if (!args.file.isEmpty()) program->mainForm->showChart(args.file);
  // An unreadable port map leaves the default devices; say so.
  if (!ports.error().isEmpty()) program->op->reportError(ports.error());
  app.exec();
  return 0;
}
