/*
 * Edits the single connection string kept in a settings file beside the configuration. Loading
 * reads and checks the string and remembers what it put in the field; saving compares the field
 * with that memory and checks and writes only a changed string. Without a settings file object the
 * field is disabled and saving succeeds without doing anything.
 */
#include "dialogs/storepage.h"

#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>

#include "base/ioerror.h"
#include "base/operator.h"
#include "dialogs/scale.h"

namespace dialogs {

namespace {
const QString kSansSerif = QStringLiteral("MS Sans Serif");
}  // namespace

StorePage::StorePage(Operator& op, QWidget* parent)
    : StationPage(parent), op_(op), connection_(new QLineEdit(this)), problem_(new QLabel(this)), note_(new QLabel(this)) {
  // Design pixels like the other pages.
  auto* label = new QLabel(QStringLiteral("Plant database &connection (empty: no uploading)"), this);
  label->setBuddy(connection_);
  label->setGeometry(16, 12, 393, 20);
  connection_->setGeometry(16, 34, 393, 26);
  connection_->setPlaceholderText(QStringLiteral("service=calvor  or  host=db.plant dbname=calvor sslmode=verify-full"));
  problem_->setGeometry(16, 66, 393, 46);
  problem_->setWordWrap(true);
  // Plain text keeps a problem message that contains < or & from being read as markup.
  problem_->setTextFormat(Qt::PlainText);
  note_->setGeometry(16, 116, 393, 120);
  note_->setWordWrap(true);
  note_->setTextFormat(Qt::PlainText);
  for (QLabel* l : {problem_, note_}) l->setFont(designFont(kSansSerif, 11));
  QPalette red = problem_->palette();
  red.setColor(QPalette::WindowText, QColor(0xC0, 0x00, 0x00));
  problem_->setPalette(red);
  setSettingsFile(nullptr);
}

// Keeps the bare pointer for later loads and saves, so the object must outlive its use here. Set
// it before load(): a load without it leaves path_ empty, and save() then skips writing.
void StorePage::setSettingsFile(const StoreSettingsFile* file) {
  file_ = file;
  connection_->setEnabled(file != nullptr);
  note_->setText(file ? QStringLiteral(
                            "A libpq connection string, keywords or a URI, as psql takes it: a service= name from "
                            "~/.pg_service.conf works too. The password is never kept here: libpq takes it from "
                            "~/.pgpass (or the file PGPASSFILE names), and a connection string with a password is "
                            "refused. A server on another machine is used only over TLS with sslmode=verify-full.")
                      : QStringLiteral("This Calvor cannot upload to a plant database."));
}

void StorePage::load(const QString& settingsFile) {
  path_ = file_ && !settingsFile.isEmpty() ? file_->pathBeside(settingsFile) : QString();
  const QString& path = path_;
  shown_.clear();
  problem_->clear();
  if (file_ && !path.isEmpty()) {
    const StoreSettingsFile::Contents c = file_->read(path);
    // The check refuses any string with a password in it, so whatever is
    // shown holds none.
    const QString problem = c.problem.isEmpty() ? file_->check(c.connection) : c.problem;
    // On a problem shown_ stays empty like the field, so OK on an untouched page leaves the file
    // as it is.
    if (problem.isEmpty()) shown_ = c.connection;
    else problem_->setText(problem + QStringLiteral(". Uploading is off until the connection is entered again."));
  }
  connection_->setText(QString::fromUtf8(shown_));
}

void StorePage::refuse(const QString& text) {
  op_.ask(BoxKind::Error, text, Button::Ok);
  // On a tab not in front this still records the field as the page's focusWidget(), which the
  // dialog focuses after switching to the page.
  connection_->setFocus();
}

bool StorePage::save() {
  if (!file_ || path_.isEmpty()) return true;
  const QByteArray connection = connection_->text().trimmed().toUtf8();
  // Surrounding blanks are no change: "service=calvor " typed over "service=calvor" writes
  // nothing.
  if (connection == shown_) return true;
  if (const QString why = file_->check(connection); !why.isEmpty()) {
    refuse(QStringLiteral("Connection refused:\r\n%1.").arg(why));
    return false;
  }
  try {
    file_->write(path_, connection);
  } catch (const IoError& e) {
    refuse(QStringLiteral("The database settings cannot be written:\r\n%1\r\n%2.").arg(path_, e.message()));
    return false;
  }
  // Updated only after the write went through, so a failed write is tried again at the next OK.
  shown_ = connection;
  problem_->clear();
  return true;
}

}  // namespace dialogs
