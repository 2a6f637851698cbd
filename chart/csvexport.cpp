/*
 * Gathers data lines into rows and writes them out as CSV. CsvSink::dataLine filters the lines and
 * appends to rows_; writeCsv turns a list of such rows into text, adding a heading, the run that
 * wrote each line and the batch that judges the file. Text that may hold separators or look like a
 * formula passes through csvField. Celsius columns are always written, and Fahrenheit ones are
 * added beside them on request.
 */
#include "chart/csvexport.h"

#include <QRegularExpression>
#include <algorithm>
#include <charconv>

namespace chart {

namespace {

// The shortest decimal that reads back as the same float: as the log writes it.
QString floatText(float v) {
  // The longest shortest-form float takes about 15 characters, so the conversion cannot run out of
  // room and its error code needs no test.
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return QString::fromLatin1(buf, int(r.ptr - buf));
}

QString degrees(double celsius, temperature::Unit unit) {
  return QString::fromStdString(temperature::tenthsIn(celsius, unit));
}

QString clock(const CsvRow& r) {
  return QStringLiteral("%1:%2:%3")
      .arg(r.hour, 2, 10, QLatin1Char('0'))
      .arg(r.minute, 2, 10, QLatin1Char('0'))
      .arg(r.second, 2, 10, QLatin1Char('0'));
}

// The run of each data line, from the runs' line ranges (ascending).
class RunOfLine {
 public:
  // Keeps a reference, so the report must outlive this object.
  explicit RunOfLine(const records::HoldReport& h) : h_(h) {}
  // i_ only moves forward, so lines asked for in rising order cost one pass over the runs. A line
  // the cursor cannot place is searched for from the first run; if no run holds it, the text is
  // empty.
  QString operator()(qint64 line) {
    while (i_ < h_.runs.size() && (h_.runs[i_].records.empty() || h_.runs[i_].records.last < line)) ++i_;
    // Runs may leave lines out (none of them wrote the line); look from the first.
    std::size_t k = i_ < h_.runs.size() && h_.runs[i_].records.first <= line ? i_ : h_.runs.size();
    if (k == h_.runs.size()) {
      for (k = 0; k < h_.runs.size(); ++k)
        if (!h_.runs[k].records.empty() && h_.runs[k].records.first <= line && line <= h_.runs[k].records.last) break;
    }
    if (k == h_.runs.size()) return {};
    if (!h_.runs[k].header) return QStringLiteral("before the log");
    // Runs are numbered from 1.
    return QString::number(k + 1);
  }

 private:
  const records::HoldReport& h_;
  std::size_t i_ = 0;
};

}  // namespace

void CsvSink::dataLine(QByteArrayView, const records::DataRecord& d, const records::RecordEntry* c,
                       const records::Stamp& time) {
  if (!d.parsed || d.line <= 0) return;
  // A bound of 0 or less is no bound; both ends are included.
  if ((first_ > 0 && d.line < first_) || (last_ > 0 && d.line > last_)) return;
  CsvRow r;
  r.line = d.line;
  r.hour = std::uint8_t(d.hour);
  r.minute = std::uint8_t(d.minute);
  r.second = std::uint8_t(d.second);
  r.degrees = d.temperature;
  // Without a log entry the time, first tick, lowest and highest stay unset and become empty
  // cells.
  if (c) {
    r.time = time;
    r.firstTick = c->firstTick;
    // With no valid reading, min and max are not taken over.
    if (c->valid > 0) {
      r.lowest = c->min;
      r.highest = c->max;
    }
  }
  rows_.push_back(r);
}

QByteArray csvField(const QString& text, bool number) {
  static const QRegularExpression plainNumber(QStringLiteral("^-?[0-9]+(\\.[0-9]+)?$"));
  QString s = text;
  // A spreadsheet runs a cell that begins with one of these as a formula.
  if (!s.isEmpty() && QStringLiteral("=+-@\t\r").contains(s.front()) && !(number && plainNumber.match(s).hasMatch()))
    s.prepend(QLatin1Char('\''));
  QByteArray bytes = s.toUtf8();
  // Quotes inside are doubled: a"b is written as "a""b".
  if (bytes.contains(',') || bytes.contains('"') || bytes.contains('\r') || bytes.contains('\n'))
    bytes = '"' + bytes.replace("\"", "\"\"") + '"';
  return bytes;
}

bool writeCsv(QIODevice& out, const std::vector<CsvRow>& rows, const ChartRecord& record, const CsvOptions& o) {
  const bool fahrenheit = o.unit == temperature::Unit::Fahrenheit;
  bool ok = true;
  // Once a write falls short, ok stays false and later calls write nothing.
  auto put = [&](const QList<QByteArray>& fields) {
    const QByteArray line = fields.join(',') + "\r\n";
    ok = ok && out.write(line) == line.size();
  };
  if (!record.reading.events)
    put({csvField(QStringLiteral("%1 has no run log: its times are the times of day as recorded, without date or offset")
                      .arg(o.dataName))});
  const QString c = temperature::unitSign(temperature::Unit::Celsius), f = temperature::unitSign(temperature::Unit::Fahrenheit);
  // Must keep step with the cells built per row below: 10 columns, or 13 with Fahrenheit.
  QList<QByteArray> head{"line", "time of day", "time", "first tick", csvField(QStringLiteral("reading ") + c)};
  if (fahrenheit) head << csvField(QStringLiteral("reading ") + f);
  head << csvField(QStringLiteral("lowest ") + c) << csvField(QStringLiteral("highest ") + c);
  if (fahrenheit) head << csvField(QStringLiteral("lowest ") + f) << csvField(QStringLiteral("highest ") + f);
  head << "run" << "batch" << "product";
  put(head);

  // The batch entry that judges the file: of the lines that count, where
  // Verify lets lines count.
  const records::HoldReport& judging = record.judging();
  // One batch judges the whole file, so its cells are made once and repeated in every row.
  const QByteArray batch = judging.batch ? csvField(judging.batch->id) : QByteArray();
  const QByteArray product = judging.batch ? csvField(judging.batch->product) : QByteArray();
  RunOfLine runOf(record.hold());
  // Marks the cell as a number, so a reading below zero keeps its plain minus sign.
  auto number = [](const QString& s) { return csvField(s, true); };
  for (const CsvRow& r : rows) {
    QList<QByteArray> cells{QByteArray::number(r.line), clock(r).toLatin1(),
                        r.time ? r.time->text() : QByteArray(), r.firstTick ? r.firstTick->text() : QByteArray(),
                        number(degrees(r.degrees, temperature::Unit::Celsius))};
    if (fahrenheit) cells << number(degrees(r.degrees, o.unit));
    cells << (r.lowest ? number(floatText(*r.lowest)) : QByteArray()) << (r.highest ? number(floatText(*r.highest)) : QByteArray());
    if (fahrenheit)
      cells << (r.lowest ? number(degrees(double(*r.lowest), o.unit)) : QByteArray())
        << (r.highest ? number(degrees(double(*r.highest), o.unit)) : QByteArray());
    cells << csvField(runOf(r.line)) << batch << product;
    put(cells);
    if (!ok) return false;
  }
  return ok;
}

}  // namespace chart
