// The temperature panel keeps the caption as given and draws the dotted
// digits as a digit with its decimal point lit.
#include <gtest/gtest.h>

#include "app/segmentpanel.h"

TEST(SegmentPanel, TranslatesDottedDigitsForTheSevenSegmentFace) {
  const struct {
    const char* caption;
    const char* shown;
  } cases[] = {
      {"7%3", "75.3"}, {"&&0", "7.0"}, {"1&&3", "17.3"}, {"10)0", "100.0"},
      {")5", "0.5"},   {"-%0", "-5.0"}, {"", ""},        {"9(9", "99.9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SegmentPanel::displayText(QString::fromLatin1(c.caption)), QString::fromLatin1(c.shown)) << c.caption;
    SegmentPanel panel;
    panel.setText(QString::fromLatin1(c.caption));
    EXPECT_EQ(panel.text(), QString::fromLatin1(c.caption));
  }
}
