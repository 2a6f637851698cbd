/*
 * Edits the controller settings stored beside a configuration and offers a connection test and a
 * register scan with them. load() reads the file and showFile() puts it into the controls, raw
 * text included where the file has any; settings() goes the other way, writing the controls as
 * file text and parsing it with the file's own reader. save(), the test and the scan all get their
 * values through checked(), which reports a refusal. Register numbers are shown in a selectable
 * notation, and shownForm_ remembers which one the fields are written in, so that they can be
 * converted when it changes.
 */
#include "dialogs/controllerpage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <utility>
#include <vector>

#include "base/ioerror.h"
#include "base/operator.h"
#include "base/temperature.h"
#include "dialogs/controllertools.h"

namespace dialogs {

namespace {

// Both the protocol item's data and the word enableFields() compares with. That comparison is
// case-sensitive, which works because selectWord() picks the existing item, whatever case the file
// uses.
const QString kModbus = QStringLiteral("MODBUS-RTU");
// The file's temperatures are °C whatever the unit shown elsewhere.
const QString kCelsius = temperature::unitSign(temperature::Unit::Celsius);

// A combo box's items: the text shown, the word the file writes.
void addWords(QComboBox* box, const std::vector<std::pair<QString, QString>>& items) {
  // The word goes in as item data, so the shown text can change without touching what is written
  // to the file.
  for (const auto& [shown, word] : items) box->addItem(shown, word);
}

void addWords(QComboBox* box, const QStringList& words) {
  for (const QString& w : words) box->addItem(w, w);
}

// Chooses the item of `word`, as the reader takes it (any case); a word the
// box lacks is added as written, for the reader to refuse with its reason.
void selectWord(QComboBox* box, const QString& word) {
  for (int i = 0; i < box->count(); ++i)
    if (box->itemData(i).toString().compare(word, Qt::CaseInsensitive) == 0) {
      box->setCurrentIndex(i);
      return;
    }
  // The added item stays in the box, also when another file is loaded later.
  box->addItem(word, word);
  box->setCurrentIndex(box->count() - 1);
}

// For boxes filled by addWords() only; the register form box holds integers and is read by
// registerForm().
QString wordOf(const QComboBox* box) { return box->currentData().toString(); }

// Fifteen significant digits bring a typed decimal back as it was: 0.1 shows as "0.1", where
// seventeen would show 0.10000000000000001.
QString decimal(double v) { return QString::number(v, 'g', 15); }

// "line 4, BAUD: ..." as the reader says it: the key and the reason.
const QRegularExpression& problemForm() {
  static const QRegularExpression form(QStringLiteral("^(?:line \\d+, )?([A-Z0-9_]+): (.*)$"),
                                       QRegularExpression::DotMatchesEverythingOption);
  return form;
}

}  // namespace

// Only the protocol box is made in the initializer list, as the first in Tab order; the other
// pointers stay null until their row is built. The signals are connected after all rows exist,
// because their handlers read controls from several rows.
ControllerPage::ControllerPage(Operator& op, QWidget* parent)
    : StationPage(parent),
      op_(op),
      protocol_(new QComboBox(this)),
      baud_(nullptr),
      parity_(nullptr),
      stop_(nullptr),
      slave_(nullptr),
      function_(nullptr),
      register_(nullptr),
      form_(nullptr),
      wire_(nullptr),
      type_(nullptr),
      order_(nullptr),
      scale_(nullptr),
      tenths_(nullptr),
      hundredths_(nullptr),
      offset_(nullptr),
      unit_(nullptr),
      sentinels_(nullptr),
      validMin_(nullptr),
      validMax_(nullptr),
      timeout_(nullptr),
      retries_(nullptr),
      rs485_(nullptr),
      setPoint_(nullptr),
      setPointWire_(nullptr),
      note_(nullptr),
      test_(nullptr),
      scan_(nullptr) {
  // Design pixels, two columns: the line on the left, the value on the
  // right. The controls are made row by row, left before right, so that Tab
  // goes in reading order.
  constexpr int L = 16, LC = 130, R = 340, RC = 464, H = 26;
  // Rows are 32 pixels apart and controls 26 high, which leaves a gap of 6: row 3 starts at 8 + 96
  // = 104.
  auto row = [](int n) { return 8 + 32 * n; };
  // The buddy makes the label's Alt key reach the control. For the protocol's label it also
  // matters to enableFields(), which recognizes that label by its buddy.
  auto label = [this](const QString& text, QWidget* buddy, int x, int y, int w) {
    auto* l = new QLabel(text, this);
    l->setGeometry(x, y + 4, w, 20);
    if (buddy) l->setBuddy(buddy);
    return l;
  };
  auto combo = [this](int x, int y, int w) {
    auto* c = new QComboBox(this);
    c->setGeometry(x, y, w, H);
    return c;
  };
  auto edit = [this](int x, int y, int w) {
    auto* e = new QLineEdit(this);
    e->setGeometry(x, y, w, H);
    return e;
  };
  auto button = [this](const QString& text, int x, int y, int w) {
    auto* b = new QPushButton(text, this);
    b->setGeometry(x, y, w, H + 1);
    // Enter in a field is OK for the dialog, never a page's button.
    b->setAutoDefault(false);
    return b;
  };

  // Row 0: the protocol; the function.
  label(QStringLiteral("&Protocol"), protocol_, L, row(0), LC - L - 4);
  protocol_->setGeometry(LC, row(0), 160, H);
  addWords(protocol_, {{QStringLiteral("Pasteurization controller"), QStringLiteral("ORIGINAL")},
                       {QStringLiteral("Modbus RTU"), kModbus}});
  protocol_->setToolTip(QStringLiteral("The pasteurization controller's own protocol runs at 4800 baud 8E1; "
                                       "Modbus RTU reads one register (or two) of another controller."));
  function_ = combo(RC, row(0), 180);
  label(QStringLiteral("&Function"), function_, R, row(0), RC - R - 4);
  addWords(function_, {{QStringLiteral("03: holding registers"), QStringLiteral("3")},
                       {QStringLiteral("04: input registers"), QStringLiteral("4")}});

  // Row 1: the line, as people write it (9600 8E1); the register.
  baud_ = combo(LC, row(1), 80);
  label(QStringLiteral("&Line"), baud_, L, row(1), LC - L - 4);
  addWords(baud_, {QStringLiteral("1200"), QStringLiteral("2400"), QStringLiteral("4800"), QStringLiteral("9600"),
                   QStringLiteral("19200"), QStringLiteral("38400"), QStringLiteral("57600"), QStringLiteral("115200")});
  baud_->setToolTip(QStringLiteral("Baud rate"));
  auto* dataBits = new QLabel(QStringLiteral("8"), this);
  dataBits->setGeometry(LC + 84, row(1) + 4, 12, 20);
  dataBits->setToolTip(QStringLiteral("8 data bits, always"));
  parity_ = combo(LC + 98, row(1), 44);
  addWords(parity_, {QStringLiteral("N"), QStringLiteral("E"), QStringLiteral("O")});
  parity_->setToolTip(QStringLiteral("Parity: none, even or odd (checked on every byte)"));
  stop_ = combo(LC + 146, row(1), 44);
  addWords(stop_, {QStringLiteral("1"), QStringLiteral("2")});
  stop_->setToolTip(QStringLiteral("Stop bits"));
  register_ = edit(RC, row(1), 64);
  label(QStringLiteral("Re&gister"), register_, R, row(1), RC - R - 4);
  form_ = combo(RC + 68, row(1), 112);
  // The item data is the enum's value, which registerForm() casts back and setRegisterForm() looks
  // up; the order of the items carries no meaning.
  form_->addItem(QStringLiteral("0-based"), int(config::RegisterForm::Address));
  form_->addItem(QStringLiteral("1-based"), int(config::RegisterForm::OneBased));
  form_->addItem(QStringLiteral("3xxxx/4xxxx"), int(config::RegisterForm::Prefixed));
  form_->setToolTip(QStringLiteral("How the controller's manual numbers its registers: 4097 (1-based) and 44097 are "
                                   "holding register 4096 on the wire; 34097 is input register 4096"));

  // Row 2: the slave; the address on the wire.
  slave_ = edit(LC, row(2), 50);
  label(QStringLiteral("Sla&ve"), slave_, L, row(2), LC - L - 4);
  slave_->setToolTip(QStringLiteral("The controller's slave address, 1 to 247"));
  wire_ = new QLabel(this);
  wire_->setGeometry(RC, row(2) + 4, 180, 20);
  // The label also shows refusal messages, which must not be interpreted as rich text.
  wire_->setTextFormat(Qt::PlainText);

  // Row 3: the timeout; the type.
  timeout_ = edit(LC, row(3), 50);
  label(QStringLiteral("Response ti&meout"), timeout_, L, row(3), LC - L - 4);
  timeout_->setToolTip(QStringLiteral("50 to 900 ms, counted from the request's last byte"));
  auto* ms = new QLabel(QStringLiteral("ms"), this);
  ms->setGeometry(LC + 54, row(3) + 4, 30, 20);
  type_ = combo(RC, row(3), 100);
  label(QStringLiteral("T&ype"), type_, R, row(3), RC - R - 4);
  addWords(type_, {QStringLiteral("INT16"), QStringLiteral("UINT16"), QStringLiteral("INT32"), QStringLiteral("UINT32"),
                   QStringLiteral("FLOAT32")});

  // Row 4: the retries; the word order.
  retries_ = combo(LC, row(4), 50);
  label(QStringLiteral("Retries"), retries_, L, row(4), LC - L - 4);
  addWords(retries_, {QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")});
  retries_->setToolTip(QStringLiteral("Requests sent again within the same second after no answer or a damaged one"));
  order_ = combo(RC, row(4), 100);
  label(QStringLiteral("&Word order"), order_, R, row(4), RC - R - 4);
  addWords(order_, {QStringLiteral("ABCD"), QStringLiteral("CDAB"), QStringLiteral("BADC"), QStringLiteral("DCBA")});
  order_->setToolTip(QStringLiteral("The value's bytes as they go on the wire, A the most significant: CDAB sends the "
                                    "low word first; for 16-bit types BADC and DCBA swap the two bytes"));

  // Row 5: RS-485; the scale, with the usual divisors at hand.
  rs485_ = new QCheckBox(QStringLiteral("RS-&485 mode of the serial driver"), this);
  rs485_->setGeometry(L, row(5), 270, H);
  rs485_->setToolTip(QStringLiteral("Asks the driver for its RS-485 mode; a driver that refuses it is named at Start "
                                    "and the adapter's own direction control stays in charge"));
  scale_ = edit(RC, row(5), 64);
  label(QStringLiteral("S&cale"), scale_, R, row(5), RC - R - 4);
  scale_->setToolTip(QStringLiteral("The value is raw × scale + offset"));
  tenths_ = button(QStringLiteral("\u00F710"), RC + 68, row(5), 52);
  tenths_->setToolTip(QStringLiteral("Scale 0.1: the controller sends tenths of a degree"));
  hundredths_ = button(QStringLiteral("\u00F7100"), RC + 124, row(5), 56);
  hundredths_->setToolTip(QStringLiteral("Scale 0.01: the controller sends hundredths of a degree"));

  // Row 6: the offset.
  offset_ = edit(RC, row(6), 64);
  label(QStringLiteral("Offse&t"), offset_, R, row(6), RC - R - 4);

  // Rows 6 to 8 on the left: what the page is for, or what is wrong.
  note_ = new QLabel(this);
  // Three rows less the gap: 3 * 32 - 6 = 90 pixels, which ends just above the test button in row
  // 9.
  note_->setGeometry(L, row(6), 270, 3 * 32 - 6);
  note_->setWordWrap(true);
  note_->setTextFormat(Qt::PlainText);
  note_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  // Row 7: the unit the controller reports in.
  unit_ = combo(RC, row(7), 60);
  label(QStringLiteral("Value &unit"), unit_, R, row(7), RC - R - 4);
  addWords(unit_, {{temperature::unitSign(temperature::Unit::Celsius), QStringLiteral("C")},
                   {temperature::unitSign(temperature::Unit::Fahrenheit), QStringLiteral("F")}});
  unit_->setToolTip(QStringLiteral("What the controller reports in; the files stay in ") + kCelsius);

  // Row 8: the sensor-fault values.
  sentinels_ = edit(RC, row(8), 180);
  label(QStringLiteral("Se&nsor fault"), sentinels_, R, row(8), RC - R - 4);
  sentinels_->setToolTip(QStringLiteral("Up to 8 raw values that mean a broken sensor, comma-separated, decimal or $ hex: "
                                        "$8002,31000,-30000 (NaN and infinity always do)"));

  // Row 9: Test connection; the valid range.
  test_ = button(QStringLiteral("T&est connection..."), L, row(9), 200);
  test_->setToolTip(QStringLiteral("Reads the value three times with the page's settings, on the port the options "
                                   "name, and shows what came back"));
  validMin_ = edit(RC, row(9), 56);
  label(QStringLiteral("Vali&d range"), validMin_, R, row(9), RC - R - 4);
  auto* to = new QLabel(QStringLiteral("to"), this);
  to->setGeometry(RC + 60, row(9) + 4, 20, 20);
  validMax_ = edit(RC + 82, row(9), 56);
  auto* celsius = new QLabel(kCelsius, this);
  celsius->setGeometry(RC + 142, row(9) + 4, 30, 20);
  validMin_->setToolTip(kCelsius + QStringLiteral(" after scaling; a value outside is a sensor fault"));
  validMax_->setToolTip(validMin_->toolTip());

  // Row 10: Register scan; the set-point register.
  scan_ = button(QStringLiteral("Reg&ister scan..."), L, row(10), 200);
  scan_->setToolTip(QStringLiteral("Reads up to 125 registers and marks those that hold a plausible temperature"));
  setPoint_ = edit(RC, row(10), 64);
  label(QStringLiteral("&Set-point register"), setPoint_, R, row(10), RC - R - 4);
  setPoint_->setToolTip(QStringLiteral("Where a set-point download writes (function 06, or 16 for 32-bit types); "
                                       "empty: no download"));
  setPointWire_ = new QLabel(this);
  setPointWire_->setGeometry(RC + 68, row(10) + 4, 112, 20);
  setPointWire_->setTextFormat(Qt::PlainText);

  // The handlers set off one another: a new register text may change the function, and a new
  // function may rewrite the register text. This comes to rest because neither a box set to its
  // current item nor a field set to its current text signals a change.
  connect(protocol_, &QComboBox::currentIndexChanged, this, &ControllerPage::enableFields);
  connect(form_, &QComboBox::currentIndexChanged, this, &ControllerPage::changeForm);
  connect(register_, &QLineEdit::textChanged, this, [this](const QString& text) {
    // A 3xxxx or 4xxxx reference names its table: the function follows it.
    if (registerForm() == config::RegisterForm::Prefixed && (text.size() == 5 || text.size() == 6)) {
      // Function 03 reads holding registers, written 4xxxx, and function 04 input registers,
      // written 3xxxx; hence the digit and the function are crossed.
      if (text.front() == u'4') selectWord(function_, QStringLiteral("3"));
      if (text.front() == u'3') selectWord(function_, QStringLiteral("4"));
    }
    // Needed even after a change of function has refreshed the label, since most edits leave the
    // function as it is.
    showWire();
  });
  connect(setPoint_, &QLineEdit::textChanged, this, &ControllerPage::showWire);
  connect(function_, &QComboBox::currentIndexChanged, this, [this] {
    // A reference in the other table's notation is turned into this one's.
    if (registerForm() == config::RegisterForm::Prefixed) {
      // 7 - function is the other of 3 and 4. The text is read as a reference of that other table
      // and, if that succeeds, rewritten for the chosen one: going from 03 to 04 turns 44097 into
      // 34097, the same address 4096. Text that does not parse that way is left alone.
      const int function = wordOf(function_) == u"4" ? 4 : 3;
      if (const auto a = config::RegisterFromEntry(register_->text(), config::RegisterForm::Prefixed, 7 - function))
        register_->setText(config::RegisterEntryText(*a, config::RegisterForm::Prefixed, function));
    }
    showWire();
  });
  connect(tenths_, &QPushButton::clicked, this, [this] { scale_->setText(QStringLiteral("0.1")); });
  connect(hundredths_, &QPushButton::clicked, this, [this] { scale_->setText(QStringLiteral("0.01")); });
  connect(test_, &QPushButton::clicked, this, &ControllerPage::testConnection);
  connect(scan_, &QPushButton::clicked, this, &ControllerPage::scanRegisters);
  // Shows the defaults until load() is called. It comes last because it sets every control and
  // triggers the handlers connected above.
  showFile(config::ControllerFile{});
}

config::RegisterForm ControllerPage::registerForm() const { return config::RegisterForm(form_->currentData().toInt()); }

void ControllerPage::setRegisterForm(config::RegisterForm form) { form_->setCurrentIndex(form_->findData(int(form))); }

// Writes an address in the chosen notation, or the file's own text when the reader refused it.
// Only the register field can refer to input registers (function 4); the set point is always a
// holding register and so uses 3.
void ControllerPage::showRegister(QLineEdit* edit, const QString& written, bool valid, int address) {
  const int function = wordOf(function_) == u"4" && edit == register_ ? 4 : 3;
  edit->setText(valid ? config::RegisterEntryText(address, registerForm(), function) : written);
}

// Fills the controls from the file, preferring the text it contains to the parsed value, so that a
// refused value can be seen and mended. The function is selected before the registers are shown,
// because showRegister() needs it for the prefixed notation.
void ControllerPage::showFile(const config::ControllerFile& file) {
  const ControllerSettings& s = file.settings;
  // The keys the reader refused: shown as the file writes them.
  QStringList refused;
  for (const QString& p : file.problems)
    if (const auto m = problemForm().match(p); m.hasMatch()) refused << m.captured(1);
  // The parsed setting stands in only for a key the file does not write.
  auto shown = [&](const char* key, const QString& normal) {
    const QString k = QLatin1String(key);
    return file.written.contains(k) ? file.written.value(k) : normal;
  };
  selectWord(protocol_, shown("PROTOCOL", s.protocol == ProtocolKind::ModbusRtu ? kModbus : QStringLiteral("ORIGINAL")));
  selectWord(baud_, shown("BAUD", QString::number(s.baud)));
  selectWord(parity_, shown("PARITY", QString(QLatin1Char(s.parity))));
  selectWord(stop_, shown("STOP_BITS", QString::number(s.stopBits)));
  slave_->setText(shown("SLAVE", QString::number(s.slave)));
  selectWord(function_, shown("FUNCTION", QString::number(s.function)));
  selectWord(type_, shown("TYPE", QLatin1String(ValueTypeName(s.type))));
  selectWord(order_, shown("WORD_ORDER", QLatin1String(WordOrderName(s.order))));
  scale_->setText(shown("SCALE", decimal(s.scale)));
  offset_->setText(shown("OFFSET", decimal(s.offset)));
  selectWord(unit_, shown("VALUE_UNIT", QString(QLatin1Char(s.valueUnit))));
  QStringList faults;
  // Fault values absent from the written text are listed in decimal, separated by commas, the form
  // the field accepts.
  for (qint64 v : s.sensorFault) faults << QString::number(v);
  sentinels_->setText(shown("SENSOR_FAULT", faults.join(u',')));
  validMin_->setText(shown("VALID_MIN", decimal(s.validMin)));
  validMax_->setText(shown("VALID_MAX", decimal(s.validMax)));
  timeout_->setText(shown("RESPONSE_TIMEOUT_MS", QString::number(s.responseTimeoutMs)));
  selectWord(retries_, shown("RETRIES", QString::number(s.retries)));
  const QString rs485 = shown("RS485", s.rs485 ? QStringLiteral("YES") : QStringLiteral("NO"));
  rs485_->setChecked(rs485.compare(u"YES", Qt::CaseInsensitive) == 0);
  // A register written in no form the reader takes shows as written, as the address.
  const bool badRegister = refused.contains(u"REGISTER"), badSetPoint = refused.contains(u"SETPOINT_REGISTER");
  if (badRegister || badSetPoint) setRegisterForm(config::RegisterForm::Address);
  // Records the notation before the fields are filled, so a later changeForm() reads them in the
  // notation they were written in.
  shownForm_ = registerForm();
  showRegister(register_, file.written.value(QStringLiteral("REGISTER")), !badRegister, s.reg);
  // A refused set point is shown although the settings hold none; otherwise the field would be
  // blank, which means no download.
  if (s.setPointRegister || badSetPoint)
    showRegister(setPoint_, file.written.value(QStringLiteral("SETPOINT_REGISTER")), !badSetPoint,
                 s.setPointRegister.value_or(0));
  else
    setPoint_->clear();
  // Called directly because a box whose index did not change sends no signal, and because
  // readable_ can change without any control changing.
  enableFields();
  showWire();
}

// Starts from a clean state, so nothing of an earlier file remains. An empty path shows the
// defaults, and save() then writes nothing. After a read error the page also shows defaults, but
// readable_ turns it off and keeps save() away from the file.
void ControllerPage::load(const QString& path) {
  path_ = path;
  readable_ = true;
  existed_ = false;
  hadProblems_ = false;
  untold_.clear();
  loaded_ = {};
  config::ControllerFile file;
  if (!path.isEmpty()) {
    try {
      file = config::ReadControllerFile(path);
    } catch (const IoError& e) {
      readable_ = false;
      untold_ = QStringLiteral("The controller settings cannot be read:\r\n%1\r\n%2.\r\n"
                               "The page is off and the file stays as it is.")
                    .arg(path, e.message());
    }
  }
  // These three describe the file as found; save() compares against them to decide whether there
  // is anything to write.
  existed_ = file.exists;
  hadProblems_ = !file.problems.isEmpty();
  loaded_ = file.settings;
  // The message is only stored here; tellProblems() shows it once the page is visible.
  if (hadProblems_)
    untold_ = QStringLiteral("%1 cannot be used as it stands (Start refuses it):\r\n%2\r\n\r\nThe page shows each "
                             "value as the file writes it: mend it here. A line that is no setting is kept as a "
                             "comment at OK.")
                  .arg(path, file.problems.join(QStringLiteral("\r\n")));
  showFile(file);
}

// Without a configuration there is no place for the settings, so the path stays empty.
void ControllerPage::loadBeside(const QString& configPath) {
  load(configPath.isEmpty() ? QString() : config::ControllerSettingsPathFor(configPath));
}

// Only a message still waiting starts the timer, so a page shown again after its warning was read
// stays quiet.
void ControllerPage::showEvent(QShowEvent* event) {
  StationPage::showEvent(event);
  // A box opened inside the show event would come before the dialog is up.
  if (!untold_.isEmpty()) QTimer::singleShot(0, this, &ControllerPage::tellProblems);
}

// The page may have been hidden again before the timer fired; the message then waits for the next
// showing. It is emptied before the box opens, so a second timer that fires while the box is up
// finds nothing to tell.
void ControllerPage::tellProblems() {
  if (untold_.isEmpty() || !isVisible()) return;
  op_.ask(BoxKind::Warning, std::exchange(untold_, QString()), Button::Ok);
}

// The fields count only for Modbus RTU, so they are off for the other protocol. The protocol box
// depends on readable_ alone; otherwise choosing the other protocol would leave no way back.
void ControllerPage::enableFields() {
  const bool modbus = wordOf(protocol_) == kModbus;
  protocol_->setEnabled(readable_);
  // Walking the direct children also catches labels without a member of their own, such as "ms"
  // and "to". A control added to the page later is covered as well, unless it is nested in another
  // widget.
  for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    const auto* l = qobject_cast<QLabel*>(w);
    if (w == protocol_ || w == note_ || (l && l->buddy() == protocol_)) continue;
    w->setEnabled(readable_ && modbus);
  }
  if (!readable_)
    note_->setText(QStringLiteral("calvor.controller cannot be read: this page leaves it as it is."));
  else if (modbus)
    note_->setText(QStringLiteral("The value is raw × scale + offset, in the value unit; outside the valid range it "
                                  "is a sensor fault. Test connection and Register scan use the port chosen on the "
                                  "options' Communiction Port page."));
  else
    note_->setText(QStringLiteral("The pasteurization controller's own protocol: 4800 baud, 8 data bits, even "
                                  "parity, 1 stop bit."));
}

// Shows the address each entry stands for, or the reason it cannot be read, so a wrong notation is
// noticed while typing.
void ControllerPage::showWire() {
  const int function = wordOf(function_) == u"4" ? 4 : 3;
  QString why;
  // Address 4096 shows as "4096 = $1000"; the hex part is padded to four digits, so 10 shows as
  // $000A.
  if (const auto a = config::RegisterFromEntry(register_->text(), registerForm(), function, &why))
    wire_->setText(QStringLiteral("on the wire: %1 = $%2").arg(*a).arg(QString::number(*a, 16).toUpper().rightJustified(4, u'0')));
  else
    wire_->setText(why);
  // The label has a fixed width, so the tooltip repeats a text that may not fit.
  wire_->setToolTip(wire_->text());
  // Blank is a valid choice here and not an error, so it is handled before parsing.
  if (setPoint_->text().trimmed().isEmpty()) {
    setPointWire_->setText(QStringLiteral("empty: none"));
  } else if (const auto a = config::RegisterFromEntry(setPoint_->text(), registerForm(), 3, &why)) {
    setPointWire_->setText(QStringLiteral("= %1 on the wire").arg(*a));
  } else {
    setPointWire_->setText(why);
  }
  setPointWire_->setToolTip(setPointWire_->text());
}

// The box already has its new value when this runs, so the old notation must come from shownForm_.
// From 1-based to 0-based, 4097 is read as address 4096 and rewritten as 4096. An entry that does
// not parse in the old notation stays as typed.
void ControllerPage::changeForm() {
  // The register keeps its address; only its notation changes.
  const config::RegisterForm form = registerForm();
  const int function = wordOf(function_) == u"4" ? 4 : 3;
  for (auto [edit, fn] : {std::pair(register_, function), std::pair(setPoint_, 3)})
    if (const auto a = config::RegisterFromEntry(edit->text(), shownForm_, fn))
      edit->setText(config::RegisterEntryText(*a, form, fn));
  // Updated only after both fields are converted, since the loop reads each of them in the old
  // notation.
  shownForm_ = form;
  showWire();
}

// Builds the settings from the controls, or returns nothing and reports the reason and the control
// at fault. Both output pointers may be null. Nothing is shown to the user here; checked() does
// that.
std::optional<ControllerSettings> ControllerPage::settings(QString* refusal, QWidget** at) const {
  auto refuse = [&](QWidget* w, const QString& text) -> std::optional<ControllerSettings> {
    if (refusal) *refusal = text;
    if (at) *at = w;
    return std::nullopt;
  };
  const int function = wordOf(function_) == u"4" ? 4 : 3;
  QString why;
  // The registers are parsed before the rest because their notation is the page's own; the text
  // built below carries plain addresses.
  const std::optional<int> reg = config::RegisterFromEntry(register_->text(), registerForm(), function, &why);
  if (!reg) return refuse(register_, QStringLiteral("Register refused (%1): %2").arg(why, register_->text()));
  // Stays empty when the field is blank, and goes into the text that way.
  QString setPoint;
  if (!setPoint_->text().trimmed().isEmpty()) {
    // The set point is written with function 06 or 16: a holding register.
    const std::optional<int> sp = config::RegisterFromEntry(setPoint_->text(), registerForm(), 3, &why);
    if (!sp) return refuse(setPoint_, QStringLiteral("Set-point register refused (%1): %2").arg(why, setPoint_->text()));
    setPoint = QString::number(*sp);
  }
  // The page's values go through the file's own reader, so they are held to
  // its rules and refused with its words.
  struct Field {
    const char* key;
    QString value;
    QWidget* control;
    const char* caption;
  };
  // A setting added to the page needs a row here, or its value never reaches the parsed settings;
  // showFile() is the counterpart that displays it.
  const Field fields[] = {
      {"PROTOCOL", wordOf(protocol_), protocol_, "Protocol"},
      {"BAUD", wordOf(baud_), baud_, "Baud rate"},
      {"PARITY", wordOf(parity_), parity_, "Parity"},
      {"STOP_BITS", wordOf(stop_), stop_, "Stop bits"},
      {"SLAVE", slave_->text(), slave_, "Slave"},
      {"FUNCTION", wordOf(function_), function_, "Function"},
      {"REGISTER", QString::number(*reg), register_, "Register"},
      {"TYPE", wordOf(type_), type_, "Type"},
      {"WORD_ORDER", wordOf(order_), order_, "Word order"},
      {"SCALE", scale_->text(), scale_, "Scale"},
      {"OFFSET", offset_->text(), offset_, "Offset"},
      {"VALUE_UNIT", wordOf(unit_), unit_, "Value unit"},
      {"SENSOR_FAULT", sentinels_->text(), sentinels_, "Sensor fault"},
      {"VALID_MIN", validMin_->text(), validMin_, "Valid range"},
      {"VALID_MAX", validMax_->text(), validMax_, "Valid range"},
      {"RESPONSE_TIMEOUT_MS", timeout_->text(), timeout_, "Response timeout"},
      {"RETRIES", wordOf(retries_), retries_, "Retries"},
      {"SETPOINT_REGISTER", setPoint, setPoint_, "Set-point register"},
      {"RS485", rs485_->isChecked() ? QStringLiteral("YES") : QStringLiteral("NO"), rs485_, "RS-485"},
  };
  // One "KEY=value" line for each field, such as "BAUD=9600". The text is only parsed in memory
  // and never written to disk.
  QByteArray text;
  for (const Field& f : fields) {
    // A line end typed into a field would make a line of its own.
    if (f.value.contains(u'\n') || f.value.contains(u'\r'))
      return refuse(f.control, QStringLiteral("%1 refused: a value of one line only").arg(QLatin1String(f.caption)));
    text += QByteArray(f.key) + '=' + f.value.toUtf8() + '\n';
  }
  const config::ControllerFile parsed = config::ParseControllerFile(text);
  if (parsed.problems.isEmpty()) return parsed.settings;
  // Only the first problem is reported. Its key leads back to the field, and the caption replaces
  // the key and line number, which mean nothing to someone looking at the page.
  const QRegularExpressionMatch m = problemForm().match(parsed.problems.front());
  for (const Field& f : fields)
    if (m.hasMatch() && m.captured(1) == QLatin1String(f.key))
      return refuse(f.control, QStringLiteral("%1 refused: %2").arg(QLatin1String(f.caption), m.captured(2)));
  // A problem without a recognized key is shown whole, with the protocol box as the place to go.
  return refuse(protocol_, parsed.problems.front());
}

// False means that a value was refused or the writing failed, and the user has been told in either
// case. True does not imply a write: an empty path, an unreadable file or unchanged settings need
// none.
bool ControllerPage::save() {
  if (path_.isEmpty() || !readable_) return true;
  const std::optional<ControllerSettings> s = checked();
  if (!s) return false;
  // No file is the controller's own protocol: nothing to write for it.
  if (!existed_ && s->protocol == ProtocolKind::Original) return true;
  // Unchanged settings leave the file untouched. A file that had problems is written even if its
  // settings are equal, since otherwise the refused lines would stay in it.
  if (existed_ && !hadProblems_ && *s == loaded_) return true;
  try {
    config::WriteControllerFile(path_, *s);
  } catch (const IoError& e) {
    op_.ask(BoxKind::Error,
            QStringLiteral("The controller settings could not be written:\r\n%1\r\n%2.").arg(path_, e.message()),
            Button::Ok);
    return false;
  }
  // The page now matches the file, so a second save without changes writes nothing. After a failed
  // write these keep their old values and the next save tries again.
  loaded_ = *s;
  existed_ = true;
  hadProblems_ = false;
  return true;
}

// Takes over a register found by the scan; the address is the one on the wire. The function goes
// first because the prefixed notation depends on it: function 4 and address 4096 give 34097. Set
// afterwards, it would make the handler rewrite the text.
void ControllerPage::useRegister(int function, int address, ValueType type, WordOrder order) {
  selectWord(function_, QString::number(function));
  register_->setText(config::RegisterEntryText(address, registerForm(), function));
  selectWord(type_, QLatin1String(ValueTypeName(type)));
  selectWord(order_, QLatin1String(WordOrderName(order)));
  showWire();
}

// The focus moves to the refused control only after the message box has closed, ready for the
// correction.
std::optional<ControllerSettings> ControllerPage::checked() {
  QString why;
  QWidget* at = nullptr;
  const std::optional<ControllerSettings> s = settings(&why, &at);
  if (!s) {
    op_.ask(BoxKind::Error, why, Button::Ok);
    if (at) at->setFocus();
  }
  return s;
}

// Tests what the page shows now, saved or not; a refused value has already been reported by
// checked().
void ControllerPage::testConnection() {
  const std::optional<ControllerSettings> s = checked();
  if (!s) return;
  TestConnectionDialog d(op_, port_, *s, this);
  d.run();
}

// The scan starts from the page's current settings and notation. A chosen register only fills the
// fields; the file changes when save() is called. Leaving the scan without a choice changes
// nothing on the page.
void ControllerPage::scanRegisters() {
  const std::optional<ControllerSettings> s = checked();
  if (!s) return;
  RegisterScanDialog d(op_, port_, *s, registerForm(), this);
  if (!d.run()) return;
  if (const std::optional<RegisterScanDialog::Choice> c = d.choice()) useRegister(c->function, c->address, c->type, c->order);
}

}  // namespace dialogs
