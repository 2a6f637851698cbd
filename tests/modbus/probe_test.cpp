// The Controller page's Test connection and register scan against a real
// libmodbus slave on a pseudo-terminal: what each kind of answer shows, a
// scan that finds a FLOAT32 across a hole and hands it to the page, and a
// GUI thread that goes on running while they wait for the slave.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>

#include "controller/modbusframe.h"
#include "controller/posixcomm.h"
#include "dialogs/controllerpage.h"
#include "dialogs/controllertools.h"
#include "support/eventwait.h"
#include "support/files.h"
#include "support/modbuspeer.h"
#include "support/scriptedoperator.h"

using namespace dialogs;
using controller::ScanRow;

namespace {

// 72.5 as a FLOAT32 is $42910000; low word first it is $0000 $4291.
constexpr std::uint16_t kLow = 0x0000, kHigh = 0x4291;

QString hex(const Bytes& b) {
  return controller::HexBytes(QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size())));
}

int countOf(const Bytes& r) { return r.size() >= 6 ? r[4] << 8 | r[5] : -1; }

// Runs `act` once a modal dialog of type D is up, from inside its loop.
template <typename D>
void whenModal(std::function<void(D&)> act) {
  auto* timer = new QTimer;
  timer->setInterval(0);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    auto* d = qobject_cast<D*>(QApplication::activeModalWidget());
    if (!d || !d->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    act(*d);
  });
  timer->start();
}

class ProbeRig : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    peer = std::make_unique<ModbusPeer>(dir.filePath(QStringLiteral("vat2-link")), 1, 4090, 16);
    controller::PortMap ports;
    ports.set(QStringLiteral("COM1"), peer->device());
    comm = std::make_unique<controller::PosixComm>(ports, QStringList{dir.path()});
    port = {comm.get(), [] { return QStringLiteral("COM1"); }, [] { return QString(); }, {}};
    peer->slave().setHolding(4096, kLow);
    peer->slave().setHolding(4097, kHigh);
    // The page the tools are used from, on a FLOAT32 low word first.
    writeFile(dir.filePath(QStringLiteral("calvor.controller")),
              "# vat 2\nPROTOCOL=MODBUS-RTU\nREGISTER=4096\nTYPE=FLOAT32\nWORD_ORDER=CDAB\nRESPONSE_TIMEOUT_MS=100\n");
    page.load(dir.filePath(QStringLiteral("calvor.controller")));
    page.setPortAccess(port);
  }
  void TearDown() override {
    comm.reset();
    peer.reset();
  }
  ControllerSettings settings() const { return *page.settings(); }

  // Plays the slave until `done`: every request is kept, and answered by
  // libmodbus except where `refuse` names an exception code for it.
  std::vector<Bytes> serveUntil(const std::function<bool()>& done, const std::function<int(const Bytes&)>& refuse) {
    std::vector<Bytes> requests;
    for (int guard = 0; !done() && guard < 2000; ++guard) {
      const Bytes r = peer->request(20);
      if (r.empty()) continue;
      requests.push_back(r);
      const int code = refuse(r);
      peer->send(code ? peer->slave().exception(r, code) : peer->slave().answer(r).bytes);
    }
    return requests;
  }

  QTemporaryDir dir;
  std::unique_ptr<ModbusPeer> peer;
  std::unique_ptr<controller::PosixComm> comm;
  controller::PortAccess port;
  ScriptedOperator op;
  ControllerPage page{op};
};

TEST_F(ProbeRig, TestConnectionShowsAGoodReplyAnExceptionAndASilentSlave) {
  TestConnectionDialog d(op, port, settings());
  ASSERT_TRUE(d.start()) << op.asked.front().text.toStdString();
  // The first request is out before the reply is waited for: nothing blocked.
  const Bytes first = peer->request();
  const auto expected = modbus::ReadRequest(1, 3, 4096, 2);
  ASSERT_EQ(first, Bytes(expected.begin(), expected.end()));
  const Bytes good = peer->slave().answer(first).bytes;
  peer->send(good);
  const Bytes second = peer->request();
  const Bytes refused = peer->slave().exception(second, 2);
  peer->send(refused);
  const Bytes third = peer->request();  // never answered
  ASSERT_FALSE(third.empty());
  ASSERT_TRUE(waitUntil([&] { return !d.test().running(); }, 10000));

  QTableWidget& t = *d.table();
  auto at = [&](int row, int column) { return t.item(row, column) ? t.item(row, column)->text() : QString(); };
  using R = TestConnectionDialog;
  EXPECT_EQ(at(R::RequestRow, 0), QStringLiteral("01 03 10 00 00 02 C0 CB"));
  EXPECT_EQ(at(R::ReplyRow, 0), hex(good));
  EXPECT_EQ(at(R::OutcomeRow, 0), QStringLiteral("Running... (72.5 °C)"));
  EXPECT_EQ(at(R::WordsRow, 0), QStringLiteral("$0000 $4291"));
  EXPECT_EQ(at(R::FirstOrderRow + int(WordOrder::CDAB), 0), QStringLiteral("72.5 °C"));
  EXPECT_EQ(t.item(R::FirstOrderRow + int(WordOrder::CDAB), 0)->background().color(), QColor(206, 240, 196))
      << "a plausible temperature is marked";
  EXPECT_TRUE(t.item(R::FirstOrderRow + int(WordOrder::CDAB), 0)->font().bold()) << "the chosen order";
  EXPECT_TRUE(t.verticalHeaderItem(R::FirstOrderRow + int(WordOrder::CDAB))->text().endsWith(u"(chosen)"));
  // Read high word first, the same registers are a tiny number, not marked.
  EXPECT_EQ(t.item(R::FirstOrderRow + int(WordOrder::ABCD), 0)->background().style(), Qt::NoBrush);

  EXPECT_EQ(at(R::ReplyRow, 1), hex(refused));
  EXPECT_EQ(at(R::OutcomeRow, 1), QStringLiteral("Break (exception 2: illegal data address)"));
  EXPECT_EQ(at(R::WordsRow, 1), QString());

  EXPECT_EQ(at(R::RequestRow, 2), hex(third));
  EXPECT_EQ(at(R::ReplyRow, 2), QStringLiteral("(nothing)"));
  EXPECT_EQ(at(R::OutcomeRow, 2), QStringLiteral("Break (no answer)"));
  EXPECT_EQ(d.statusLabel()->text(), QStringLiteral("1 of 3 requests gave a valid value."));
  EXPECT_EQ(peer->pending(), 0) << "three requests, no more";

  // The port is free again for a run.
  const std::int16_t id = comm->OpenComm(QStringLiteral("COM1"), 512, 512);
  EXPECT_GE(id, 0) << "the test closed the port";
  comm->CloseComm(id);
}

TEST_F(ProbeRig, TheScanFindsTheFloatAcrossAHoleKeepsTheGuiLiveAndHandsItToThePage) {
  page.useRegister(4, 0, ValueType::Int16, WordOrder::ABCD);  // the page before the scan
  // The GUI thread's own timer, counted at every request the scan sends: a
  // scan that blocked would send them all without it firing in between.
  int beats = 0;
  QTimer heartbeat;
  heartbeat.setInterval(0);
  QObject::connect(&heartbeat, &QTimer::timeout, [&] { ++beats; });
  heartbeat.start();
  std::vector<int> beatsAtRequest;
  std::vector<Bytes> requests;
  bool startedBeforeAnyReply = false;

  whenModal<RegisterScanDialog>([&](RegisterScanDialog& d) {
    d.firstEdit()->setText(QStringLiteral("4090"));
    d.countBox()->setValue(16);
    d.functionBox()->setCurrentIndex(d.functionBox()->findData(3));
    const auto shown = d.scan().onRequest;
    d.scan().onRequest = [&, shown](int sent) {
      beatsAtRequest.push_back(beats);
      shown(sent);
    };
    ASSERT_TRUE(d.startScan());
    startedBeforeAnyReply = d.scan().running() && d.scan().requestsSent() == 0;
    // 4099 is a hole in the slave's table: a block that reaches it is refused.
    requests = serveUntil([&] { return !d.scan().running(); },
                          [](const Bytes& r) { return addressOf(r) <= 4099 && 4099 < addressOf(r) + countOf(r) ? 2 : 0; });

    QTableWidget& t = *d.table();
    ASSERT_EQ(t.rowCount(), 16);
    EXPECT_EQ(t.item(6, ScanRow::Address)->text(), QStringLiteral("4096"));
    EXPECT_EQ(t.item(6, ScanRow::Number)->text(), QStringLiteral("4097"));
    EXPECT_EQ(t.item(6, ScanRow::FloatCdab)->text(), QStringLiteral("72.5"));
    EXPECT_EQ(t.item(9, ScanRow::Hex)->text(), QStringLiteral("exception 2: illegal data address"));
    EXPECT_EQ(t.item(8, ScanRow::Hex)->text(), QStringLiteral("$0000")) << "the hole's neighbours are read one by one";
    for (int row = 0; row < t.rowCount(); ++row) {
      const bool marked = t.item(row, ScanRow::FloatCdab) &&
                          t.item(row, ScanRow::FloatCdab)->background().color() == QColor(206, 240, 196);
      EXPECT_EQ(marked, row == 6) << "FLOAT32 CDAB at " << 4090 + row;
    }
    t.setCurrentCell(6, ScanRow::FloatCdab);
    ASSERT_TRUE(d.useButton()->isEnabled());
    d.useButton()->click();
  });
  page.scanRegisters();

  EXPECT_TRUE(startedBeforeAnyReply) << "the scan's first request goes out from the event loop";
  // Two blocks of 8; the second reaches the hole and is read register by register.
  std::vector<std::pair<int, int>> asked;
  for (const Bytes& r : requests) {
    EXPECT_TRUE(r[1] == 3 || r[1] == 4) << "a scan only reads";
    asked.emplace_back(addressOf(r), countOf(r));
  }
  std::vector<std::pair<int, int>> expected{{4090, 8}, {4098, 8}};
  for (int a = 4098; a < 4106; ++a) expected.emplace_back(a, 1);
  EXPECT_EQ(asked, expected);
  ASSERT_EQ(beatsAtRequest.size(), expected.size());
  for (std::size_t i = 1; i < beatsAtRequest.size(); ++i)
    EXPECT_LT(beatsAtRequest[i - 1], beatsAtRequest[i]) << "the GUI thread ran before request " << i + 1;

  // "Use this register" filled the page with what the scan found.
  EXPECT_EQ(page.registerEdit()->text(), QStringLiteral("4096"));
  EXPECT_EQ(page.functionBox()->currentData().toString(), QStringLiteral("3"));
  EXPECT_EQ(page.typeBox()->currentText(), QStringLiteral("FLOAT32"));
  EXPECT_EQ(page.orderBox()->currentText(), QStringLiteral("CDAB"));
}

TEST_F(ProbeRig, AScanOfASilentSlaveStopsAfterThreeRequestsWithoutAnAnswer) {
  RegisterScanDialog d(op, port, settings(), config::RegisterForm::Address);
  d.countBox()->setValue(125);
  ASSERT_TRUE(d.startScan());
  ASSERT_TRUE(waitUntil([&] { return !d.scan().running(); }, 10000));
  EXPECT_EQ(d.scan().requestsSent(), controller::RegisterScan::kSilentRequests);
  EXPECT_EQ(peer->pending(), controller::RegisterScan::kSilentRequests);
  EXPECT_TRUE(d.statusLabel()->text().startsWith(u"No answer from slave 1 to 3 requests in a row"))
      << d.statusLabel()->text().toStdString();
  EXPECT_EQ(d.table()->item(0, ScanRow::Hex)->text(), QStringLiteral("no answer"));
}

}  // namespace
