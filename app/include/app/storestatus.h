#pragma once
// The plant database's state in words, for the status line and its tooltip.
#include "app/sharedstatusline.h"
#include "dialogs/storepage.h"
#include "store/status.h"

namespace app {

// The status line's item of the plant database: store::statusText's text
// and tooltip.
StatusItem storeStatusItem(const store::UploaderState& s, qint64 nowLocalMs);

// calvor.store as the plant database's library reads and checks it, for
// the options dialog's Database page.
class PlantDatabaseSettingsFile : public dialogs::StoreSettingsFile {
 public:
  QString pathBeside(const QString& settingsFile) const override;
  Contents read(const QString& path) const override;
  QString check(const QByteArray& connection) const override;
  void write(const QString& path, const QByteArray& connection) const override;
};

}  // namespace app
