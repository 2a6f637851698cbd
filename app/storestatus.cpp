/*
 * Adapts the store and config functions to the types the windows use: an uploader's state becomes
 * a status item's text and tool tip, and a connection settings file is located, read, checked and
 * written.
 */
#include "app/storestatus.h"

#include "config/config.h"
#include "config/storesettings.h"
#include "store/pg.h"
#include "store/status.h"

namespace app {

StatusItem storeStatusItem(const store::UploaderState& s, qint64 now) {
  const store::StatusText t = store::statusText(s, now);
  return {t.text, t.toolTip};
}

QString PlantDatabaseSettingsFile::pathBeside(const QString& settingsFile) const {
  return config::StoreSettingsPathFor(settingsFile);
}

// Reading is given the same checker that check() calls, so both judge a connection string by one
// rule.
dialogs::StoreSettingsFile::Contents PlantDatabaseSettingsFile::read(const QString& path) const {
  const config::StoreSettings s = config::ReadStoreSettings(path, store::checkConnectionString);
  return {s.connection, s.problem};
}

QString PlantDatabaseSettingsFile::check(const QByteArray& connection) const {
  return store::checkConnectionString(connection);
}

void PlantDatabaseSettingsFile::write(const QString& path, const QByteArray& connection) const {
  config::SaveWholeFile(path, config::StoreSettingsText(connection));
}

}  // namespace app
