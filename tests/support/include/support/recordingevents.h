#pragma once
// Records what a run reports to its log besides the records.
#include <QString>
#include <QStringList>

#include "base/runevents.h"

class RecordingEvents : public RunEvents {
 public:
  QStringList events;  // "lost REASON" and "back DEVICE", in order

  void linkLost(const QString& reason) override { events << QStringLiteral("lost ") + reason; }
  void linkBack(const QString& device) override { events << QStringLiteral("back ") + device; }
};
