#include "app/program.h"

#include <QApplication>

#include "app/about.h"
#include "app/activation.h"
#include "dialogs/brdir.h"
#include "acquisition/datafile.h"
#include "dialogs/intidlg.h"
#include "dialogs/milkdlg.h"
#include "dialogs/options.h"
#include "app/qtoperator.h"
#include "app/shell.h"
#include "chart/view.h"
#include "dialogs/wa.h"

Program::Program() = default;

Program::~Program() {
  // Windows go in the reverse order of their creation; the global names are
  // cleared so nothing reaches a destroyed window.
  tracker.reset();
  aboutBox.reset();
  graphic.reset();
  waitAnswerMessage.reset();
  milkDialog.reset();
  initialTimeDialog.reset();
  browseDialog.reset();
  optionsDialog.reset();
  mainForm.reset();
  AboutBox = nullptr;
  Graphic = nullptr;
  WaitAnswerMessage = nullptr;
  MilkDialog = nullptr;
  InitialTimeDialog = nullptr;
  BrowseDialog = nullptr;
  OptionsDialog = nullptr;
  MainForm = nullptr;
}

std::unique_ptr<Program> CreateProgram(const ProgramSetup& setup) {
  // The pictures live in this static library, whose resource initializer the
  // linker would otherwise drop.
  Q_INIT_RESOURCE(calvor);
  QApplication::setApplicationName(QStringLiteral("Calvor"));
  QApplication::setApplicationDisplayName(QString());
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/calvor/calvor.png")));
  // The program ends when the main window closes, not with its last window.
  QApplication::setQuitOnLastWindowClosed(false);

  auto p = std::make_unique<Program>();
  p->qtOperator = std::make_unique<QtOperator>();
  p->files = std::make_unique<acquisition::DataFileWriter>();
  p->op = setup.op ? setup.op : p->qtOperator.get();
  Operator& op = *p->op;
  // Each window is kept by the program and reachable by its global name.
  auto create = [&](auto& slot, auto*& global, const char* name, auto&&... args) {
    using Window = typename std::remove_reference_t<decltype(slot)>::element_type;
    slot = std::make_unique<Window>(args...);
    global = slot.get();
    global->setObjectName(QString::fromLatin1(name));
    p->creationOrder << global->objectName();
  };
  create(p->mainForm, MainForm, "MainForm", setup.clock, setup.comm, *p->files, op);
  create(p->optionsDialog, OptionsDialog, "OptionsDialog", op);
  create(p->browseDialog, BrowseDialog, "BrowseDialog");
  create(p->initialTimeDialog, InitialTimeDialog, "InitialTimeDialog");
  create(p->milkDialog, MilkDialog, "MilkDialog");
  create(p->waitAnswerMessage, WaitAnswerMessage, "WaitAnswerMessage");
  create(p->graphic, Graphic, "Graphic", op);
  create(p->aboutBox, AboutBox, "AboutBox");

  p->qtOperator->setMainForm(MainForm);
  OptionsDialog->setPortMap(setup.ports, setup.lockDirs);
  MainForm->setConfigPath(setup.configPath);

  p->tracker = std::make_unique<ActivationTracker>(MainForm);
  p->tracker->setMainHandler([] {
    if (MainForm) MainForm->FormActivate();
  });
  p->tracker->addNonModal(Graphic, [] {
    if (Graphic) Graphic->FormActivate();
  });
  p->tracker->addNonModal(WaitAnswerMessage, {});
  MainForm->setTracker(p->tracker.get());
  return p;
}
