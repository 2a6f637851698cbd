/*
 * Checks two hold reports against each other with GoogleTest macros, so differences show up as
 * test failures and nothing is returned. Lists are matched by length, then by index; optional
 * parts by presence, then by content. A length mismatch in runs, breaks or dips ends the
 * comparison, while other mismatches let it go on.
 */
#pragma once
// Two hold reports compared item by item (runs, breaks, dips, the product,
// the hold and where it stands, the statement): the hold judged as a file
// grows against the hold judged from the whole file.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "records/hold.h"

namespace records {

// Two empty optionals are equal; an empty one never equals a set one.
inline bool sameStamp(const std::optional<Stamp>& a, const std::optional<Stamp>& b) { return a == b; }

inline void expectSameHold(const HoldReport& inc, const HoldReport& whole, const std::string& where) {
  SCOPED_TRACE(where);
  // The loop indexes both lists by the size of the first: with 3 runs against 2, i = 2 would read
  // past the end.
  ASSERT_EQ(inc.runs.size(), whole.runs.size());
  for (std::size_t i = 0; i < inc.runs.size(); ++i) {
    EXPECT_EQ(inc.runs[i].records, whole.runs[i].records) << "run " << i;
    EXPECT_EQ(inc.runs[i].events, whole.runs[i].events) << "run " << i;
    EXPECT_EQ(inc.runs[i].stopped, whole.runs[i].stopped);
    EXPECT_EQ(inc.runs[i].headerLogLine, whole.runs[i].headerLogLine);
    EXPECT_EQ(inc.runs[i].endLogLine, whole.runs[i].endLogLine);
    EXPECT_EQ(inc.runs[i].clockChanges, whole.runs[i].clockChanges) << "run " << i;
  }
  ASSERT_EQ(inc.breaks.size(), whole.breaks.size());
  for (std::size_t i = 0; i < inc.breaks.size(); ++i) {
    EXPECT_EQ(inc.breaks[i].beforeLine, whole.breaks[i].beforeLine);
    EXPECT_EQ(inc.breaks[i].cause, whole.breaks[i].cause);
    EXPECT_EQ(inc.breaks[i].logLine, whole.breaks[i].logLine);
    EXPECT_TRUE(sameStamp(inc.breaks[i].from, whole.breaks[i].from) && sameStamp(inc.breaks[i].to, whole.breaks[i].to));
  }
  ASSERT_EQ(inc.dips.size(), whole.dips.size());
  for (std::size_t i = 0; i < inc.dips.size(); ++i) EXPECT_EQ(inc.dips[i].line, whole.dips[i].line);
  EXPECT_EQ(inc.batch.has_value(), whole.batch.has_value());
  // If only one side has a batch, the check above has reported it, and neither may be dereferenced
  // here.
  if (inc.batch && whole.batch) {
    EXPECT_EQ(inc.batch->id, whole.batch->id);
  }
  EXPECT_EQ(inc.otherProducts, whole.otherProducts);
  // Keeps list order, so ids A, B against B, A do not match.
  const auto ids = [](const std::vector<MadeEntry>& v) {
    QStringList out;
    for (const MadeEntry& m : v) out << m.entry.id;
    return out;
  };
  // A missing entry becomes a null QString, which avoids dereferencing an empty optional.
  const auto id = [](const std::optional<MadeEntry>& m) { return m ? m->entry.id : QString(); };
  EXPECT_EQ(ids(inc.conflicts), ids(whole.conflicts));
  EXPECT_EQ(id(inc.corrected), id(whole.corrected));
  EXPECT_EQ(id(inc.thermometer), id(whole.thermometer));
  EXPECT_EQ(id(inc.thermometerCleared), id(whole.thermometerCleared));
  EXPECT_EQ(inc.afterRun, whole.afterRun);
  EXPECT_EQ(inc.limit, whole.limit);
  EXPECT_EQ(inc.judged, whole.judged);
  EXPECT_EQ(inc.met, whole.met);
  EXPECT_EQ(inc.hold.has_value(), whole.hold.has_value());
  if (inc.hold && whole.hold) {
    EXPECT_EQ(inc.hold->firstLine, whole.hold->firstLine);
    EXPECT_EQ(inc.hold->lastLine, whole.hold->lastLine);
    EXPECT_EQ(inc.hold->durationMs, whole.hold->durationMs);
  }
  EXPECT_EQ(inc.current.has_value(), whole.current.has_value());
  if (inc.current && whole.current) {
    EXPECT_EQ(inc.current->firstLine, whole.current->firstLine);
    EXPECT_EQ(inc.current->durationMs, whole.current->durationMs);
  }
  EXPECT_EQ(inc.statement, whole.statement);
}

}  // namespace records
