#pragma once
// Records what a run reports to its listeners about the link, and the
// records it appends.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include "base/runevents.h"

class RecordingEvents : public RunEvents {
 public:
  QStringList events;           // "lost REASON", "silent REASON" and "back DEVICE", in order
  QList<QByteArray> appended;  // the records' lines, in order

  void linkLost(const QString& reason) override { events << QStringLiteral("lost ") + reason; }
  void linkBack(const QString& device) override { events << QStringLiteral("back ") + device; }
  void linkSilent(const QString& reason) override { events << QStringLiteral("silent ") + reason; }
  void recordAppended(const MainState&, const QByteArray& line) override { appended.push_back(line); }
};
