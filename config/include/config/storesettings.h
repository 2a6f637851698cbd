#pragma once
// The plant database's settings, in calvor.store beside calvor.cfg: one line
//   CONNECTION=host=db.plant.example dbname=calvor user=vat1 sslmode=verify-full
// whose value is a libpq connection string. No file, or an empty value:
// uploading is off. The connection rules (no password in the string, TLS
// to another machine) belong to the plant database's library, which hands
// its check to the reader, so that the file has one reader and one problem.
#include <QByteArray>
#include <QString>
#include <functional>

namespace config {

// "calvor.store" in the folder of the configuration file.
QString StoreSettingsPathFor(const QString& configPath);

struct StoreSettings {
  QByteArray connection;  // empty: off
  QString problem;        // why the file cannot be used (uploading is then off)
  int problemLine = 0;    // the line at fault, from 1; 0 for none or the whole file
  bool enabled() const { return !connection.isEmpty() && problem.isEmpty(); }
};

// Why a connection string cannot be used, or empty.
using ConnectionCheck = std::function<QString(const QByteArray&)>;

// A missing file is off without a problem; a file that cannot be read, a
// line that is not CONNECTION=..., a second CONNECTION= line or a value that
// `check` refuses is a problem naming the file.
StoreSettings ReadStoreSettings(const QString& path, const ConnectionCheck& check);
// The file's text for a connection string.
QByteArray StoreSettingsText(const QByteArray& connection);

}  // namespace config
