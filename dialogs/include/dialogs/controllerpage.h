#pragma once
// The Station settings' "Controller" page: the protocol the station's
// controller speaks and, for Modbus RTU, where and how it keeps its value,
// kept in calvor.controller beside calvor.cfg. The page's values go through
// the file's own reader at OK, so it refuses what Start would refuse, with
// the same reason; the file keeps its comments. A register is entered as
// the 0-based address, the 1-based register number or a 3xxxx/4xxxx
// reference (which also sets the function), with the address on the wire
// shown as it is typed. Test connection and Register scan try the page's
// values on the options' port before they are kept.
#include <QString>
#include <optional>

#include "base/controllersettings.h"
#include "config/controllerfile.h"
#include "controller/readingprobe.h"
#include "dialogs/stationpage.h"

class Operator;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace dialogs {

class ControllerPage : public StationPage {
  Q_OBJECT

 public:
  explicit ControllerPage(Operator& op, QWidget* parent = nullptr);

  // Reads calvor.controller at `path` (an empty path shows the defaults and
  // writes nothing). A value the file holds but cannot be used shows as
  // written, and OK refuses it with the reader's reason until it is mended;
  // the operator is told of the file's problems when the page is shown. An
  // unreadable file leaves the page off and is never replaced from it.
  void load(const QString& path);
  void loadBeside(const QString& configPath) override;
  // For OK: refuses a value Start would refuse (after telling the operator,
  // with that control in focus); writes the file when its values changed.
  bool save() override;

  // The page's values as calvor.controller would give them, or none with
  // the refusal ("Slave refused: ...") and the control at fault.
  std::optional<ControllerSettings> settings(QString* refusal = nullptr, QWidget** at = nullptr) const;
  // What the page shows as last loaded or saved.
  const ControllerSettings& saved() const { return loaded_; }

  // The port Test connection and Register scan open.
  void setPortAccess(controller::PortAccess access) { port_ = std::move(access); }
  const controller::PortAccess& portAccess() const { return port_; }

  // Fills the page with a register the scan found.
  void useRegister(int function, int address, ValueType type, WordOrder order);

  // The register's form of entry: 0-based address, 1-based, 3xxxx/4xxxx.
  config::RegisterForm registerForm() const;
  void setRegisterForm(config::RegisterForm form);

  QComboBox* protocolBox() const { return protocol_; }
  QComboBox* baudBox() const { return baud_; }
  QComboBox* parityBox() const { return parity_; }
  QComboBox* stopBitsBox() const { return stop_; }
  QLineEdit* slaveEdit() const { return slave_; }
  QComboBox* functionBox() const { return function_; }
  QLineEdit* registerEdit() const { return register_; }
  QComboBox* registerFormBox() const { return form_; }
  QLabel* wireLabel() const { return wire_; }
  QComboBox* typeBox() const { return type_; }
  QComboBox* orderBox() const { return order_; }
  QLineEdit* scaleEdit() const { return scale_; }
  QPushButton* tenthsButton() const { return tenths_; }
  QPushButton* hundredthsButton() const { return hundredths_; }
  QLineEdit* offsetEdit() const { return offset_; }
  QComboBox* unitBox() const { return unit_; }
  QLineEdit* sensorFaultEdit() const { return sentinels_; }
  QLineEdit* validMinEdit() const { return validMin_; }
  QLineEdit* validMaxEdit() const { return validMax_; }
  QLineEdit* timeoutEdit() const { return timeout_; }
  QComboBox* retriesBox() const { return retries_; }
  QCheckBox* rs485Box() const { return rs485_; }
  QLineEdit* setPointEdit() const { return setPoint_; }
  QPushButton* testButton() const { return test_; }
  QPushButton* scanButton() const { return scan_; }

 public slots:
  // Test connection and Register scan, each in a dialog of its own over the page.
  void testConnection();
  void scanRegisters();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void showFile(const config::ControllerFile& file);
  void showRegister(QLineEdit* edit, const QString& written, bool valid, int address);
  void showWire();
  void changeForm();
  void enableFields();
  void tellProblems();
  // The page's settings, or none after telling why not (that control in focus).
  std::optional<ControllerSettings> checked();

  Operator& op_;
  QString path_;
  bool readable_ = true;
  bool existed_ = false;
  bool hadProblems_ = false;
  ControllerSettings loaded_;
  QString untold_;  // the file's problems, told when the page is shown
  config::RegisterForm shownForm_ = config::RegisterForm::Address;
  controller::PortAccess port_;

  QComboBox* protocol_;
  QComboBox* baud_;
  QComboBox* parity_;
  QComboBox* stop_;
  QLineEdit* slave_;
  QComboBox* function_;
  QLineEdit* register_;
  QComboBox* form_;
  QLabel* wire_;
  QComboBox* type_;
  QComboBox* order_;
  QLineEdit* scale_;
  QPushButton* tenths_;
  QPushButton* hundredths_;
  QLineEdit* offset_;
  QComboBox* unit_;
  QLineEdit* sentinels_;
  QLineEdit* validMin_;
  QLineEdit* validMax_;
  QLineEdit* timeout_;
  QComboBox* retries_;
  QCheckBox* rs485_;
  QLineEdit* setPoint_;
  QLabel* setPointWire_;
  QLabel* note_;
  QPushButton* test_;
  QPushButton* scan_;
};

}  // namespace dialogs
