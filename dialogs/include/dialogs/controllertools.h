#pragma once
// The Controller page's two tools, each a dialog over the page that tries
// the page's values before they are kept. "Test connection" sends three
// requests and shows, for each, the bytes that went and came, the outcome
// in the run's link-state words, the registers and the value under every
// word order. "Register scan" reads up to 125 registers and shows each as
// hex, INT16, UINT16 and FLOAT32 (ABCD and CDAB), the plausible
// temperatures marked; "Use this register" hands the chosen one to the page.
// Both run on the event loop: the window stays live, and Close ends them.
#include <QDialog>
#include <QString>

#include "base/controllersettings.h"
#include "config/controllerfile.h"
#include "controller/readingprobe.h"

class Operator;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace dialogs {

class TestConnectionDialog : public QDialog {
  Q_OBJECT

 public:
  // The rows of the table; a column for each request.
  enum Row { RequestRow, ReplyRow, OutcomeRow, WordsRow, FirstOrderRow, Rows = FirstOrderRow + 4 };

  TestConnectionDialog(Operator& op, controller::PortAccess port, const ControllerSettings& settings,
                       QWidget* parent = nullptr);
  ~TestConnectionDialog() override;

  // Starts the test and shows the dialog until it is closed; a test that
  // cannot begin is told in a box, without the dialog.
  void run();
  // Starts (or starts again) the test; false after telling why it cannot.
  bool start();

  QTableWidget* table() const { return table_; }
  QLabel* statusLabel() const { return status_; }
  QPushButton* againButton() const { return again_; }
  controller::ConnectionTest& test() { return test_; }

  void done(int result) override;

 private:
  void showExchange(const controller::TestExchange& e);

  Operator& op_;
  controller::PortAccess port_;
  ControllerSettings s_;
  controller::ConnectionTest test_;
  QLabel* status_;
  QTableWidget* table_;
  QPushButton* again_;
};

class RegisterScanDialog : public QDialog {
  Q_OBJECT

 public:
  // `form` is the page's numbering of registers, for the first register.
  RegisterScanDialog(Operator& op, controller::PortAccess port, const ControllerSettings& settings,
                     config::RegisterForm form, QWidget* parent = nullptr);
  ~RegisterScanDialog() override;

  // Shows the dialog; true when "Use this register" closed it.
  bool run();
  // Starts a scan with the values shown; false after telling why it cannot.
  bool startScan();
  void stopScan();

  // The register and its reading that "Use this register" hands over.
  struct Choice {
    int function = 3;
    int address = 0;
    ValueType type = ValueType::Int16;
    WordOrder order = WordOrder::ABCD;
  };
  // The table's current cell as a choice; none where it holds no value.
  std::optional<Choice> choice() const;

  QLineEdit* firstEdit() const { return first_; }
  QSpinBox* countBox() const { return count_; }
  QComboBox* functionBox() const { return function_; }
  QPushButton* scanButton() const { return scanButton_; }
  QPushButton* useButton() const { return use_; }
  QTableWidget* table() const { return table_; }
  QLabel* statusLabel() const { return status_; }
  controller::RegisterScan& scan() { return scan_; }

  void done(int result) override;

 private:
  void showRows(std::size_t index, std::size_t count);
  void scanEnded(const QString& why);
  void choose();

  Operator& op_;
  controller::PortAccess port_;
  ControllerSettings s_;
  config::RegisterForm form_;
  controller::RegisterScan scan_;
  int scannedFunction_ = 3;
  QLineEdit* first_;
  QSpinBox* count_;
  QComboBox* function_;
  QPushButton* scanButton_;
  QLabel* legend_;
  QTableWidget* table_;
  QLabel* status_;
  QPushButton* use_;
};

}  // namespace dialogs
