#pragma once
// The plant database's state in words, for the status line and its tooltip.
#include "app/sharedstatusline.h"
#include "base/storestate.h"
#include "dialogs/storepage.h"
#include "store/uploader.h"

namespace app {

// "plant database: up to date", "plant database: 412 records waiting since
// 10:20 (cannot connect: ...)"; no text while uploading is off. The tooltip
// gives the server, the last upload, what waits since when, the problem
// since when and a line the database holds in another version. Times of
// another day than `nowLocalMs` carry their date.
StatusItem storeStatusItem(const StoreState& s, qint64 nowLocalMs);

// The uploader's own report as the status line takes it, with the latest
// line the database holds in another version ("" for none).
StoreState storeStateOf(const store::UploaderState& s, const QString& conflict);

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
