#pragma once
// What happens in a run besides its records, for the run's log. The
// acquisition logic reports it; the run log writes it down.
#include <QString>

class RunEvents {
 public:
  virtual ~RunEvents() = default;
  // The serial device went away during the run (`reason` says how: a
  // hang-up, an I/O error, the device node removed).
  virtual void linkLost(const QString& reason) = 0;
  // The run's port was opened again after it was lost.
  virtual void linkBack(const QString& device) = 0;
};
