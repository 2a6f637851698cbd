// Shows the options dialog's port page for four given devices and prints its
// four lines, so that the page can be seen as another user sees it:
//   portpage_probe <lockDir> <com1> <com2> <com3> <com4>
#include <QApplication>
#include <QTextStream>

#include "dialogs/options.h"
#include "support/scriptedoperator.h"

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  // Screenless wherever it runs, also outside the test's environment.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  controller::PortMap map;
  for (int i = 1; i <= 4; ++i) map.set(QStringLiteral("COM%1").arg(i), QString::fromLocal8Bit(argv[i + 1]));
  ScriptedOperator op;
  TOptionsDialog dialog(op);
  dialog.setPortMap(map, {QString::fromLocal8Bit(argv[1])});
  dialog.refreshPortStates();
  QTextStream out(stdout);
  // The whole lines: how much of a name fits depends on the fonts this user finds.
  for (int i = 1; i <= 4; ++i) out << dialog.portStateText(i) << '\n';
  return 0;
}
