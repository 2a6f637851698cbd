/*
 * Connects the store's functions to the status line and to the settings dialog. Each method
 * forwards to the store or config code and repacks the result in the type its caller expects,
 * keeping no state between calls.
 */
#include "app/storestatus.h"

#include "config/config.h"
#include "store/pg.h"
#include "store/status.h"

namespace app {

StatusItem storeStatusItem(const StoreState& s, qint64 now) {
  const store::StatusText t = store::statusText(s, now);
  return {t.text, t.toolTip};
}

QString PlantDatabaseSettingsFile::pathBeside(const QString& settingsFile) const {
  return store::StorePathFor(settingsFile);
}

dialogs::StoreSettingsFile::Contents PlantDatabaseSettingsFile::read(const QString& path) const {
  const store::StoreSettings s = store::ReadStoreSettings(path);
  // The problem travels beside the connection as text.
  return {s.connection, s.problem};
}

QString PlantDatabaseSettingsFile::check(const QByteArray& connection) const {
  return store::checkConnectionString(connection);
}

void PlantDatabaseSettingsFile::write(const QString& path, const QByteArray& connection) const {
  config::SaveWholeFile(path, store::StoreSettingsText(connection));
}

}  // namespace app
