/*
 * Checks the text GoogleTest prints for Qt values: each case holds the printed form beside the
 * expected one, and one loop compares them.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDateTime>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>

namespace {

// No include names the printers: the build puts them in every test source.
TEST(FailureOutput, QtValuesPrintReadably) {
  // The explicit length 5 keeps the leading NUL byte, where the constructor would otherwise stop.
  // The literal is split before C because C would be read as another hex digit of \xb0.
  const struct {
    std::string printed;
    const char* expected;
  } cases[] = {
      {testing::PrintToString(QByteArray("14 05 09      75.5\r\n")), R"("14 05 09      75.5\r\n")"},
      {testing::PrintToString(QByteArray("a\tb\"c\\d", 7)), R"("a\tb\"c\\d")"},
      {testing::PrintToString(QByteArray("\0\x1f\x7f\xb0\xff", 5)), R"("\x00\x1f\x7f\xb0\xff")"},
      {testing::PrintToString(QByteArray()), R"("")"},
      {testing::PrintToString(QString::fromUtf8("75.5 \xc2\xb0" "C\n")), "\"75.5 \xc2\xb0" "C\\n\""},
      {testing::PrintToString(QStringList{QStringLiteral("a"), QStringLiteral("b\r")}), R"({ "a", "b\r" })"},
      {testing::PrintToString(QDateTime(QDate(1997, 3, 15), QTime(14, 5, 9, 250), Qt::UTC)),
       "1997-03-15T14:05:09.250Z"},
      {testing::PrintToString(QPoint(3, -4)), "(3, -4)"},
      {testing::PrintToString(QSize(640, 480)), "640x480"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.printed, c.expected);
}

}  // namespace
