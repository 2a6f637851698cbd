#pragma once
// A line of text for a narrow place (the main window's status line), in
// parts that give way in a set order when the line is too long: a product's
// name before a limit, a limit before a time; parts that never give way (a
// held time, an alarm's name and value) stay whole. The window fits it; the
// logic that makes the text says which part is which.
#include <QString>
#include <vector>

struct TextPart {
  QString text;
  // 0: never shortened; otherwise the order in which parts give way, 1 first.
  int givesWay = 0;
};
using PartedText = std::vector<TextPart>;

inline QString joined(const PartedText& parts) {
  QString out;
  for (const TextPart& p : parts) out += p.text;
  return out;
}
