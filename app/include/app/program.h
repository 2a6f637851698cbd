#pragma once
// Creates the program's eight windows, hidden, in their fixed order and
// wires them to the logic. main() and the start-up tests share it.
#include <QStringList>
#include <memory>

class Clock;
class CommDriver;
class DataFileWriter;
class Operator;
class QtOperator;
class ActivationTracker;
class TMainForm;
class TOptionsDialog;
class TBrowseDialog;
class TInitialTimeDialog;
class TMilkDialog;
class TWaitAnswerMessage;
class TGraphic;
class TAboutBox;

struct Program {
  Program();
  ~Program();
  std::unique_ptr<QtOperator> qtOperator;
  std::unique_ptr<DataFileWriter> files;
  std::unique_ptr<TMainForm> mainForm;
  std::unique_ptr<TOptionsDialog> optionsDialog;
  std::unique_ptr<TBrowseDialog> browseDialog;
  std::unique_ptr<TInitialTimeDialog> initialTimeDialog;
  std::unique_ptr<TMilkDialog> milkDialog;
  std::unique_ptr<TWaitAnswerMessage> waitAnswerMessage;
  std::unique_ptr<TGraphic> graphic;
  std::unique_ptr<TAboutBox> aboutBox;
  std::unique_ptr<ActivationTracker> tracker;
  QStringList creationOrder;  // object names, as created
};

// `op` replaces the Qt operator (tests script it); null uses Qt's boxes.
std::unique_ptr<Program> CreateProgram(const Clock& clock, CommDriver& comm, const QString& configPath,
                                       Operator* op = nullptr);
