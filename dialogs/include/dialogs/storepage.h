#pragma once
// The options dialog's "Database" page: the connection to the plant
// database, kept in calvor.store beside calvor.cfg as one line CONNECTION=
// followed by a libpq connection string (keywords or a URI); no file or an
// empty value: uploading is off. A password is never stored, shown or
// asked for: libpq takes it from ~/.pgpass (or PGPASSFILE), and a string
// that holds one is refused. Read at each opening of the dialog, written at
// OK only when the connection changed.
#include <QByteArray>
#include <QString>

#include "dialogs/stationpage.h"

class Operator;
class QLabel;
class QLineEdit;
class QTabWidget;

namespace dialogs {

// calvor.store as the plant database's library reads, checks and writes it.
class StoreSettingsFile {
 public:
  virtual ~StoreSettingsFile() = default;
  // calvor.store in the folder of `settingsFile` (calvor.cfg or a file beside it).
  virtual QString pathBeside(const QString& settingsFile) const = 0;
  struct Contents {
    QByteArray connection;  // the CONNECTION= value; empty: off
    QString problem;        // why the file cannot be used; "" when it can
  };
  virtual Contents read(const QString& path) const = 0;
  // Why `connection` cannot be used (a password in it, a string libpq
  // cannot read); "" when it can.
  virtual QString check(const QByteArray& connection) const = 0;
  // Writes the file anew (an empty connection: uploading off); throws IoError.
  virtual void write(const QString& path, const QByteArray& connection) const = 0;
};

class StorePage : public StationPage {
  Q_OBJECT

 public:
  explicit StorePage(Operator& op, QWidget* parent = nullptr);

  // The file's reader and writer; without one the page tells that this
  // program cannot upload, and its field is disabled.
  void setSettingsFile(const StoreSettingsFile* file);

  // Reads calvor.store beside `settingsFile` (calvor.cfg or a file beside
  // it; an empty path: nothing to read or write).
  // A connection the file holds is shown only when it can be used, so a
  // password that was written into the file by hand never appears: the
  // field is then empty and the page says why.
  void load(const QString& path);
  // For OK: writes the file when the connection changed. False, after
  // telling the operator, when the connection is refused (a password in it)
  // or the writing failed; the dialog then stays open.
  bool save() override;
  void loadBeside(const QString& configPath) override { load(configPath); }

  QLineEdit* connectionEdit() const { return connection_; }
  // What the page says about the file as read ("" when all is well).
  QLabel* problemLabel() const { return problem_; }

 private:
  void refuse(const QString& text);

  Operator& op_;
  const StoreSettingsFile* file_ = nullptr;
  QString path_;
  QByteArray shown_;  // the connection as loaded into the field
  QLineEdit* connection_;
  QLabel* problem_;
  QLabel* note_;
};

}  // namespace dialogs
