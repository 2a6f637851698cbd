/*
 * Builds two modal dialogs that talk to a controller over a serial port: one sends a fixed number
 * of test requests and tabulates the replies, the other scans a range of registers and lets the
 * operator pick one. Each dialog owns a worker object (test_ or scan_) that reports back through
 * callbacks set in the constructor, and the callbacks fill the table and the status line. The
 * workers are given the same port access and settings as the dialog, and an empty string from
 * their start() means they began. Closing either dialog goes through done(), which stops the
 * worker before the dialog ends.
 */
#include "dialogs/controllertools.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "base/operator.h"
#include "base/temperature.h"
#include "dialogs/scale.h"

namespace dialogs {

namespace {

const QString kSansSerif = QStringLiteral("MS Sans Serif");
const QString kSystem = QStringLiteral("System");
// A plausible temperature's cell: pale green, as a marker pen would leave it.
const QColor kPlausible(206, 240, 196);
constexpr int kShownBytes = 48;  // of a reply; the whole in the tooltip

// Indexed by int(WordOrder) and by the position in a TestExchange's orders, so the sequence here
// must match both.
const char* kOrders[] = {"ABCD", "CDAB", "BADC", "DCBA"};

// Function numbers other than 4 are shown as 03, the same fallback the scan dialog uses when it
// preselects its function box.
QString functionText(int function) {
  return function == 4 ? QStringLiteral("04: input registers") : QStringLiteral("03: holding registers");
}

// "slave 1, function 03, register 4096 ($1000), FLOAT32 CDAB, 9600 8E1 on COM1"
QString whatIsRead(const ControllerSettings& s, const controller::PortAccess& port) {
  // The portName callable may be unset, so it is tested before the call; without a name the
  // sentence ends after the line settings.
  const QString name = port.portName ? port.portName() : QString();
  // The number is padded to four hex digits, so register 255 reads $00FF and 4096 reads $1000. The
  // last four texts go in with one arg() call, which replaces them in a single pass: a percent
  // sign inside the port name is not taken for a place marker.
  return QStringLiteral("Slave %1, function %2, register %3 ($%4): %5, word order %6, at %7%8.")
      .arg(s.slave)
      .arg(s.function, 2, 10, QLatin1Char('0'))
      .arg(s.reg)
      .arg(QString::number(s.reg, 16).toUpper().rightJustified(4, u'0'))
      .arg(QLatin1String(ValueTypeName(s.type)), QLatin1String(WordOrderName(s.order)), SerialLineText(s),
           name.isEmpty() ? QString() : QStringLiteral(" on ") + name);
}

// Makes a read-only cell that can still be selected. The tooltip repeats the text because a narrow
// column may elide it. The caller hands the item to a table with setItem(), which then owns it.
QTableWidgetItem* cell(const QString& text, bool plausible = false) {
  auto* item = new QTableWidgetItem(text);
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  item->setToolTip(text);
  if (plausible) {
    item->setBackground(kPlausible);
    // The weight is the one attribute set on this font, so the view fills in family and size from
    // the table's own font.
    QFont bold;
    bold.setBold(true);
    item->setFont(bold);
  }
  return item;
}

// Finds buttons and tables by searching the dialog's children, so it must run after they have all
// been created; one added later would keep the dialog's general font.
void setUpFonts(QDialog* d) {
  d->setFont(designFont(kSystem, 13));
  for (QPushButton* b : d->findChildren<QPushButton*>()) b->setFont(designFont(kSansSerif, 12, true));
  for (QTableWidget* t : d->findChildren<QTableWidget*>())
    for (QHeaderView* h : {t->horizontalHeader(), t->verticalHeader()}) h->setFont(designFont(kSansSerif, 12));
}

// The reject role carries a click on Close to QDialog::reject and so to the dialog's done(), where
// the running work is stopped. The object name lets a caller find the button again.
QDialogButtonBox* closeBox(QDialog* d) {
  auto* box = new QDialogButtonBox(d);
  QPushButton* close = box->addButton(QStringLiteral("Close"), QDialogButtonBox::RejectRole);
  close->setObjectName(QStringLiteral("CloseBtn"));
  QObject::connect(box, &QDialogButtonBox::rejected, d, &QDialog::reject);
  return box;
}

}  // namespace

// --- Test connection --------------------------------------------------------

TestConnectionDialog::TestConnectionDialog(Operator& op, controller::PortAccess port, const ControllerSettings& settings,
                                           QWidget* parent)
    : QDialog(parent),
      op_(op),
      port_(std::move(port)),
      s_(settings),
      status_(new QLabel(this)),
      table_(new QTableWidget(Rows, controller::ConnectionTest::kRequests, this)),
      again_(new QPushButton(QStringLiteral("&Again"), this)) {
  setObjectName(QStringLiteral("TestConnectionDialog"));
  setWindowTitle(QStringLiteral("Test connection"));
  auto* what = new QLabel(whatIsRead(s_, port_), this);
  // Plain text keeps a label from reading markup into strings that come from elsewhere, such as a
  // port name or an error message.
  what->setTextFormat(Qt::PlainText);
  what->setWordWrap(true);
  status_->setTextFormat(Qt::PlainText);
  status_->setWordWrap(true);

  // Labels are matched to rows by position, so these four must stay in the order of the row
  // constants, with the word orders following from FirstOrderRow.
  QStringList rows{QStringLiteral("Request"), QStringLiteral("Reply"), QStringLiteral("Outcome"),
                   QStringLiteral("Registers")};
  for (int o = 0; o < 4; ++o)
    rows << (o == int(s_.order) ? QStringLiteral("%1 (chosen)").arg(QLatin1String(kOrders[o])) : QLatin1String(kOrders[o]));
  table_->setVerticalHeaderLabels(rows);
  QStringList columns;
  for (int i = 1; i <= controller::ConnectionTest::kRequests; ++i) columns << QStringLiteral("Request %1").arg(i);
  table_->setHorizontalHeaderLabels(columns);
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table_->verticalHeader()->setDefaultSectionSize(scaled(24));
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setWordWrap(false);
  table_->setTextElideMode(Qt::ElideMiddle);
  table_->setMinimumWidth(scaled(860));
  table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

  // Keeps Enter from pressing Again; Close is made the default button further down.
  again_->setAutoDefault(false);
  again_->setEnabled(false);
  connect(again_, &QPushButton::clicked, this, [this] { start(); });
  QDialogButtonBox* box = closeBox(this);
  box->addButton(again_, QDialogButtonBox::ActionRole);

  auto* column = new QVBoxLayout(this);
  column->addWidget(what);
  column->addWidget(table_);
  column->addWidget(status_);
  column->addWidget(box);
  // The fonts come before the height below, since the header's size hint depends on its font. The
  // vertical scroll bar is off, so a height worked out too small would hide the last rows.
  setUpFonts(this);
  // As high as its rows, in their faces.
  table_->setMinimumHeight(0);
  table_->setFixedHeight(table_->horizontalHeader()->sizeHint().height() + table_->verticalHeader()->length() +
                         2 * table_->frameWidth());
  if (QPushButton* close = box->findChild<QPushButton*>(QStringLiteral("CloseBtn"))) {
    close->setDefault(true);
    close->setFocus();
  }
  QFont chosen = designFont(kSansSerif, 12, true);
  // The header of the word order in the settings is set bold, as its values are in showExchange().
  if (QTableWidgetItem* h = table_->verticalHeaderItem(FirstOrderRow + int(s_.order))) h->setFont(chosen);

  test_.onExchange = [this](const controller::TestExchange& e) { showExchange(e); };
  test_.onFinished = [this](const QString& why) {
    int valid = 0;
    for (int c = 0; c < table_->columnCount(); ++c)
      if (const QTableWidgetItem* o = table_->item(OutcomeRow, c); o && o->text().startsWith(u"Running...")) ++valid;
    status_->setText(why.isEmpty() ? QStringLiteral("%1 of %2 requests gave a valid value.")
                                         .arg(valid)
                                         .arg(controller::ConnectionTest::kRequests)
                                   : why);
    again_->setEnabled(true);
  };
}

TestConnectionDialog::~TestConnectionDialog() = default;

// Serves both run() and the Again button. Returns false, after telling the operator, when the test
// could not begin.
bool TestConnectionDialog::start() {
  // Clears the cells but keeps the headers, so no reply of an earlier test remains beside the new
  // ones, even when the start fails.
  table_->clearContents();
  const QString why = test_.start(port_, s_);
  if (!why.isEmpty()) {
    status_->setText(why);
    op_.ask(BoxKind::Error, QStringLiteral("Test connection cannot begin:\r\n%1").arg(why), Button::Ok);
    // A failed start leaves Again usable, so the operator can retry once the cause is gone.
    again_->setEnabled(true);
    return false;
  }
  // Off until onFinished turns it on again, so the button cannot start a second test over a
  // running one.
  again_->setEnabled(false);
  QString text = QStringLiteral("Request 1 of %1 sent; waiting up to %2 ms for the reply...")
                     .arg(controller::ConnectionTest::kRequests)
                     .arg(s_.responseTimeoutMs);
  if (!test_.lineNotice().isEmpty()) text = test_.lineNotice() + u'\n' + text;
  status_->setText(text);
  return true;
}

// The first request goes out before the dialog is shown. If the test cannot begin, the operator
// has seen the error box and the dialog does not open.
void TestConnectionDialog::run() {
  if (!start()) return;
  exec();
}

// Fills one column of the table from one finished request: the bytes sent and received, the
// outcome, the registers, and the value in the four word orders.
void TestConnectionDialog::showExchange(const controller::TestExchange& e) {
  // Requests are numbered from 1 and columns from 0.
  const int c = e.number - 1;
  table_->setItem(RequestRow, c, cell(controller::HexBytes(e.request)));
  // A reply of 60 bytes shows its first 48, followed by "... (60 bytes)".
  QString reply = e.reply.isEmpty() ? QStringLiteral("(nothing)") : controller::HexBytes(e.reply.left(kShownBytes));
  if (e.reply.size() > kShownBytes) reply += QStringLiteral(" ... (%1 bytes)").arg(e.reply.size());
  table_->setItem(ReplyRow, c, cell(reply));
  // cell() has set the shortened text as the tooltip; this puts the whole reply there instead.
  table_->item(ReplyRow, c)->setToolTip(controller::HexBytes(e.reply));
  table_->setItem(OutcomeRow, c, cell(QStringLiteral("%1 (%2)").arg(e.state, e.detail)));
  QStringList words;
  for (std::uint16_t w : e.words) words << QStringLiteral("$%1").arg(QString::number(w, 16).toUpper().rightJustified(4, u'0'));
  table_->setItem(WordsRow, c, cell(words.join(u' ')));
  for (int o = 0; o < 4; ++o) {
    const controller::ValueReading& v = e.orders[std::size_t(o)];
    QTableWidgetItem* item = cell(v.text, v.plausible);
    // The chosen order is bold whether or not its value is plausible, so in this row the green
    // background, not the weight, marks plausibility.
    if (o == int(s_.order)) {
      QFont f = item->font();
      f.setBold(true);
      item->setFont(f);
    }
    table_->setItem(FirstOrderRow + o, c, item);
  }
  // After the last request nothing follows, so the status is left for onFinished to write.
  if (e.number < controller::ConnectionTest::kRequests)
    status_->setText(QStringLiteral("Request %1 of %2: %3. Request %4 follows in %5 ms...")
                         .arg(e.number)
                         .arg(controller::ConnectionTest::kRequests)
                         .arg(e.state)
                         .arg(e.number + 1)
                         .arg(controller::ConnectionTest::kPauseMs));
}

// Close, Escape and the window's close button all end here, so the test is stopped however the
// dialog is left.
void TestConnectionDialog::done(int result) {
  test_.stop();
  QDialog::done(result);
}

// --- Register scan ----------------------------------------------------------

RegisterScanDialog::RegisterScanDialog(Operator& op, controller::PortAccess port, const ControllerSettings& settings,
                                       config::RegisterForm form, QWidget* parent)
    : QDialog(parent),
      op_(op),
      port_(std::move(port)),
      s_(settings),
      form_(form),
      first_(new QLineEdit(this)),
      count_(new QSpinBox(this)),
      function_(new QComboBox(this)),
      scanButton_(new QPushButton(QStringLiteral("&Scan"), this)),
      legend_(new QLabel(this)),
      table_(new QTableWidget(0, controller::ScanRow::Columns, this)),
      status_(new QLabel(this)),
      use_(new QPushButton(QStringLiteral("&Use this register"), this)) {
  setObjectName(QStringLiteral("RegisterScanDialog"));
  setWindowTitle(QStringLiteral("Register scan"));
  // Indexed by int(form), so the texts must stay in the order of the RegisterForm values.
  const QString forms[] = {QStringLiteral("0-based address"), QStringLiteral("1-based number"),
                           QStringLiteral("3xxxx / 4xxxx")};
  auto* firstLabel = new QLabel(QStringLiteral("&From"), this);
  firstLabel->setBuddy(first_);
  auto* formLabel = new QLabel(QStringLiteral("(%1)").arg(forms[int(form)]), this);
  auto* countLabel = new QLabel(QStringLiteral("&Count"), this);
  countLabel->setBuddy(count_);
  auto* functionLabel = new QLabel(QStringLiteral("F&unction"), this);
  functionLabel->setBuddy(function_);
  first_->setText(config::RegisterEntryText(s_.reg, form, s_.function));
  first_->setMaximumWidth(scaled(80));
  count_->setRange(1, controller::RegisterScan::kMaxRegisters);
  count_->setValue(32);
  // The function number travels as the item's data; startScan() reads it from there, so the label
  // can change freely.
  function_->addItem(functionText(3), 3);
  function_->addItem(functionText(4), 4);
  function_->setCurrentIndex(s_.function == 4 ? 1 : 0);
  // Push buttons in a dialog are auto-default unless told otherwise. With that off, Enter in the
  // From or Count field does not start or stop a scan.
  scanButton_->setAutoDefault(false);
  scanButton_->setDefault(false);
  use_->setAutoDefault(false);
  use_->setEnabled(false);

  legend_->setTextFormat(Qt::PlainText);
  legend_->setWordWrap(true);
  // A unit other than 'F' counts as Celsius. It applies to the values read; the limits of the
  // valid range are shown in °C in either case.
  const temperature::Unit unit = s_.valueUnit == 'F' ? temperature::Unit::Fahrenheit : temperature::Unit::Celsius;
  legend_->setText(QStringLiteral("Reads with function 03 or 04 only: the scan never writes. Marked: a value that the "
                                  "page's scale (%1), offset (%2) and unit (%3) make a temperature within the valid "
                                  "range, %4 to %5 %6 (not one that shows as 0.0).")
                       .arg(QString::number(s_.scale, 'g', 15), QString::number(s_.offset, 'g', 15),
                            temperature::unitSign(unit), QString::number(s_.validMin, 'g', 15),
                            QString::number(s_.validMax, 'g', 15), temperature::unitSign(temperature::Unit::Celsius)));
  table_->setHorizontalHeaderLabels({QStringLiteral("Address"), QStringLiteral("Register"), QStringLiteral("Hex"),
                                     QStringLiteral("INT16"), QStringLiteral("UINT16"), QStringLiteral("FLOAT32 ABCD"),
                                     QStringLiteral("FLOAT32 CDAB")});
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  // Overrides the stretch set for all columns on the line before, so it must come after it.
  table_->horizontalHeader()->setSectionResizeMode(controller::ScanRow::Hex, QHeaderView::ResizeToContents);
  table_->verticalHeader()->hide();
  table_->verticalHeader()->setDefaultSectionSize(scaled(22));
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setSelectionBehavior(QAbstractItemView::SelectItems);
  table_->setMinimumSize(scaled(900), scaled(22) * 14);
  status_->setTextFormat(Qt::PlainText);
  status_->setWordWrap(true);

  auto* controls = new QHBoxLayout;
  controls->addWidget(firstLabel);
  controls->addWidget(first_);
  controls->addWidget(formLabel);
  controls->addSpacing(scaled(12));
  controls->addWidget(countLabel);
  controls->addWidget(count_);
  controls->addSpacing(scaled(12));
  controls->addWidget(functionLabel);
  controls->addWidget(function_);
  controls->addStretch();
  controls->addWidget(scanButton_);
  QDialogButtonBox* box = closeBox(this);
  box->addButton(use_, QDialogButtonBox::ActionRole);
  auto* column = new QVBoxLayout(this);
  column->addLayout(controls);
  column->addWidget(legend_);
  column->addWidget(table_);
  column->addWidget(status_);
  column->addWidget(box);
  setUpFonts(this);

  // One button both starts and stops. What a click does depends on whether the scan is running,
  // not on the button's text.
  connect(scanButton_, &QPushButton::clicked, this, [this] {
    if (scan_.running()) stopScan();
    else startScan();
  });
  connect(use_, &QPushButton::clicked, this, &RegisterScanDialog::choose);
  // A double click on a cell that offers no value, such as one not yet read, does nothing.
  connect(table_, &QTableWidget::cellDoubleClicked, this, [this] {
    if (choice()) choose();
  });
  connect(table_, &QTableWidget::currentCellChanged, this, [this] { use_->setEnabled(choice().has_value()); });

  scan_.onRequest = [this](int sent) {
    std::size_t read = 0;
    // A register is done when it has a word or a problem. The word is tested for presence, not
    // value, so a register holding 0 counts as read.
    for (const controller::ScannedRegister& r : scan_.registers()) read += r.word || !r.problem.isEmpty();
    status_->setText(QStringLiteral("Request %1; %2 of %3 registers done...").arg(sent).arg(read).arg(scan_.registers().size()));
  };
  scan_.onRead = [this](std::size_t index, std::size_t count) { showRows(index, count); };
  scan_.onFinished = [this](const QString& why) { scanEnded(why); };
}

RegisterScanDialog::~RegisterScanDialog() = default;

// True when the operator took a register through choose(), which is where accept() is called;
// Close gives false. choice() then still names the register, as the table and the scan's results
// are kept.
bool RegisterScanDialog::run() { return exec() == QDialog::Accepted; }

bool RegisterScanDialog::startScan() {
  const int function = function_->currentData().toInt();
  QString why;
  // The entry is read in the form shown beside the field and with the function now chosen, not the
  // one in the settings. A refused entry returns before the scan is touched, so earlier results
  // stay in the table.
  const std::optional<int> first = config::RegisterFromEntry(first_->text(), form_, function, &why);
  if (!first) {
    op_.ask(BoxKind::Error, QStringLiteral("From refused (%1): %2").arg(why, first_->text()), Button::Ok);
    first_->setFocus();
    return false;
  }
  // Addresses end at 65535, so the count is cut to what is left: from 65530 with a count of 32, 6
  // registers are scanned.
  const int count = std::min(count_->value(), 65536 - *first);
  why = scan_.start(port_, s_, function, *first, count);
  if (!why.isEmpty()) {
    status_->setText(why);
    op_.ask(BoxKind::Error, QStringLiteral("The register scan cannot begin:\r\n%1").arg(why), Button::Ok);
    return false;
  }
  // Kept apart from the function box, which the operator may change after the scan; choice() must
  // report the function the values were read with.
  scannedFunction_ = function;
  // Going through zero rows drops the old cells and the current cell; setting the new count alone
  // would leave old values in the rows that remain.
  table_->setRowCount(0);
  table_->setRowCount(count);
  for (int i = 0; i < count; ++i) {
    // Address and number are filled in at once, so the operator sees the range before any reply;
    // showRows() later replaces whole rows. The number is the address plus one.
    table_->setItem(i, controller::ScanRow::Address, cell(QString::number(*first + i)));
    table_->setItem(i, controller::ScanRow::Number, cell(QString::number(*first + i + 1)));
  }
  scanButton_->setText(QStringLiteral("&Stop"));
  use_->setEnabled(false);
  status_->setText(scan_.lineNotice().isEmpty() ? QStringLiteral("Scanning...") : scan_.lineNotice());
  return true;
}

// Ends the scan at the operator's wish and then calls scanEnded() itself to restore the button and
// sum up. That reads the registers after stop(), so those gathered so far must survive it.
void RegisterScanDialog::stopScan() {
  if (!scan_.running()) return;
  scan_.stop();
  scanEnded(QStringLiteral("Stopped."));
}

void RegisterScanDialog::showRows(std::size_t index, std::size_t count) {
  const std::vector<controller::ScannedRegister>& regs = scan_.registers();
  // A register's float takes the next one too: the row before the block changes with it.
  const std::size_t from = index > 0 ? index - 1 : 0;
  // A block of 4 registers at index 8 rewrites rows 7 to 11. At index 0 there is no row before it,
  // and the second test keeps the loop within the registers.
  for (std::size_t i = from; i < index + count && i < regs.size(); ++i) {
    const controller::ScanRow row = controller::DescribeRegister(regs, i, s_);
    for (int c = 0; c < controller::ScanRow::Columns; ++c)
      table_->setItem(int(i), c, cell(row.texts[std::size_t(c)], row.plausible[std::size_t(c)]));
  }
}

// Reached from onFinished and from stopScan(). A reason, if given, precedes the summary: "Stopped.
// 20 of 32 registers read in 3 requests; ...".
void RegisterScanDialog::scanEnded(const QString& why) {
  scanButton_->setText(QStringLiteral("&Scan"));
  const std::vector<controller::ScannedRegister>& regs = scan_.registers();
  int words = 0, plausible = 0;
  for (std::size_t i = 0; i < regs.size(); ++i) {
    words += regs[i].word.has_value();
    const controller::ScanRow row = controller::DescribeRegister(regs, i, s_);
    // Counts marked cells, not registers: one register that is plausible in two columns adds two.
    for (bool p : row.plausible) plausible += p;
  }
  const QString done = QStringLiteral("%1 of %2 registers read in %3 requests; %4 plausible values marked.")
                           .arg(words)
                           .arg(regs.size())
                           .arg(scan_.requestsSent())
                           .arg(plausible);
  status_->setText(why.isEmpty() ? done : why + u' ' + done);
  // A cell selected before its value arrived raised no change of cell when it was filled, so the
  // button is brought up to date here.
  use_->setEnabled(choice().has_value());
}

// Turns the current cell into a register, value type and word order. Gives nothing when there is
// no current cell, when its column stands for no value type, when the register was not read, or
// when the cell is empty.
std::optional<RegisterScanDialog::Choice> RegisterScanDialog::choice() const {
  const int row = table_->currentRow(), column = table_->currentColumn();
  const std::vector<controller::ScannedRegister>& regs = scan_.registers();
  // The current row is -1 when no cell is current, so it is tested before the conversion to an
  // unsigned index.
  if (row < 0 || std::size_t(row) >= regs.size()) return std::nullopt;
  const std::optional<ValueType> type = controller::ScanRow::typeOf(column);
  const QTableWidgetItem* item = table_->item(row, column);
  if (!type || !regs[std::size_t(row)].word || !item || item->text().isEmpty()) return std::nullopt;
  return Choice{scannedFunction_, regs[std::size_t(row)].address, *type, controller::ScanRow::orderOf(column)};
}

// Checks the choice itself, so its callers need not. It may be used while the scan runs, as soon
// as the wanted register has been read.
void RegisterScanDialog::choose() {
  if (!choice()) return;
  scan_.stop();
  accept();
}

// After choose() the scan is stopped a second time here, and after a finished scan it is no longer
// running, so stop() must accept being called on an idle scan.
void RegisterScanDialog::done(int result) {
  scan_.stop();
  QDialog::done(result);
}

}  // namespace dialogs
