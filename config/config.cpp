#include "config/config.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <limits>

#include "base/ioerror.h"
#include "base/posixfile.h"
#include "base/operator.h"

namespace config {

namespace {

// A line keeps at most 255 characters; UTF-8 needs up to four bytes for one.
constexpr int kMaxLineBytes = kMaxText * 4;

// Keys and values compare upper-cased in ASCII only: no other letter may
// turn into a key's letter.
QString AsciiUpper(QStringView text) {
  QString out = text.toString();
  for (QChar& c : out)
    if (c >= u'a' && c <= u'z') c = QChar(c.unicode() - 'a' + 'A');
  return out;
}

bool hasKey(const QString& line, QLatin1StringView key) {
  return line.size() >= key.size() && AsciiUpper(QStringView(line).left(key.size())) == key;
}

QString decodeLine(const QByteArray& bytes) {
  QString line = QFile::decodeName(bytes);
  if (line.size() > kMaxText) {
    int keep = kMaxText;
    // Never leave half of a surrogate pair behind.
    if (line.at(keep - 1).isHighSurrogate()) --keep;
    line.truncate(keep);
  }
  return line;
}

struct Reading {
  MainState& s;
  bool autoFileSeen = false;

  void handle(const QString& line) {
    static constexpr QLatin1StringView kCom("COM="), kSample("SAMPLE_TIME="), kDir("WORK_DIR="),
        kAuto("AUTO_FILE=");
    if (hasKey(line, kCom)) {
      const QString v = line.mid(kCom.size());
      if (v.size() == 4 && AsciiUpper(QStringView(v).left(3)) == QLatin1StringView("COM") && v[3] >= u'1' &&
          v[3] <= u'5')
        s.PortName = AsciiUpper(v);
    } else if (hasKey(line, kSample)) {
      const QString v = line.mid(kSample.size());
      if (v.isEmpty()) return;
      const std::optional<qint64> n = ParseConfigInteger(v);
      s.SampleTime = (n && *n >= 0 && *n <= 300) ? std::uint16_t(*n) : 0;
    } else if (hasKey(line, kDir)) {
      const QString v = line.mid(kDir.size());
      if (!v.isEmpty() && DirectoryExists(v)) s.WorkDir = v;
    } else if (hasKey(line, kAuto)) {
      const QString v = AsciiUpper(QStringView(line).mid(kAuto.size()));
      if (v == QLatin1StringView("YES") || v == QLatin1StringView("NO")) {
        s.AutoFileName = v == QLatin1StringView("YES");
        autoFileSeen = true;
      }
    }
  }
};

// Reads the file line by line as it arrives, so lines before a read failure
// have been applied when the failure is thrown.
void readLines(int fd, Reading& reading) {
  QByteArray line;
  bool overlong = false;
  bool skipLf = false;
  bool pending = false;  // bytes since the last line end
  char buf[65536];
  for (;;) {
    const ssize_t n = posix::retryEintr([&] { return ::read(fd, buf, sizeof buf); });
    if (n < 0) throwErrno(errno);
    if (n == 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      const char c = buf[i];
      if (skipLf) {
        skipLf = false;
        if (c == '\n') continue;
      }
      if (c == kCtrlZ) {
        if (pending) reading.handle(decodeLine(line));
        return;
      }
      if (c == '\r') {
        reading.handle(decodeLine(line));
        line.clear();
        overlong = false;
        pending = false;
        skipLf = true;
        continue;
      }
      pending = true;
      if (overlong) continue;
      if (line.size() < kMaxLineBytes)
        line.append(c);
      else
        overlong = true;  // the rest of a long line is skipped
    }
  }
  if (pending) reading.handle(decodeLine(line));
}

// QSaveFile reports failures as text only; recover the system error behind
// it so the operator sees the usual message.
QString saveFileErrorText(const QSaveFile& f) {
  static const int known[] = {ENOSPC, EDQUOT, EFBIG,  EACCES, EPERM, EROFS, ENOENT,
                              ENOTDIR, EISDIR, ENAMETOOLONG, EIO, EMFILE, ENFILE};
  const QString text = f.errorString();
  for (int e : known)
    if (text.contains(qt_error_string(e))) return ioErrorText(e);
  // QSaveFile refuses these two itself, before any system call fails.
  const QFileInfo target(f.fileName());
  if (target.isDir()) return ioErrorText(EISDIR);
  if (target.exists() && !target.isWritable()) return ioErrorText(EACCES);
  switch (f.error()) {
    case QFileDevice::PermissionsError: return ioErrorText(EACCES);
    case QFileDevice::ResourceError: return ioErrorText(ENOSPC);
    default: return ioErrorText(EIO);
  }
}

// mkdir -p with the system error kept for the message.
void makePath(const QString& dir) {
  const QByteArray path = QFile::encodeName(dir);
  for (qsizetype i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    const QByteArray prefix = path.left(i);
    if (::mkdir(prefix.constData(), 0777) != 0 && errno != EEXIST) throwErrno(errno);
  }
  struct stat st {};
  if (::stat(path.constData(), &st) != 0) throwErrno(errno);
  if (!S_ISDIR(st.st_mode)) throwErrno(ENOTDIR);
}

}  // namespace

std::optional<qint64> ParseConfigInteger(QStringView text) {
  qsizetype i = 0;
  const qsizetype n = text.size();
  while (i < n && text[i] == u' ') ++i;
  bool negative = false;
  if (i < n && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  int base = 10;
  if (i < n && text[i] == u'$') {
    base = 16;
    ++i;
  }
  if (i == n) return std::nullopt;
  const quint64 limit = negative ? quint64(1) << 63 : (quint64(1) << 63) - 1;
  quint64 acc = 0;
  for (; i < n; ++i) {
    const char16_t c = text[i].unicode();
    int d = -1;
    if (c >= u'0' && c <= u'9')
      d = c - u'0';
    else if (base == 16 && c >= u'a' && c <= u'f')
      d = c - u'a' + 10;
    else if (base == 16 && c >= u'A' && c <= u'F')
      d = c - u'A' + 10;
    if (d < 0) return std::nullopt;
    if (acc > (limit - quint64(d)) / quint64(base)) return std::nullopt;
    acc = acc * quint64(base) + quint64(d);
  }
  if (negative) return acc == (quint64(1) << 63) ? std::numeric_limits<qint64>::min() : -qint64(acc);
  return qint64(acc);
}

QString ConfigPathFor(const QString& programDir) {
  const QString beside = programDir + QStringLiteral("/calvor.cfg");
  // A writable calvor.cfg beside the program stays in use; it is saved in place.
  const bool usable = ::access(QFile::encodeName(programDir).constData(), W_OK) == 0 ||
                      ::access(QFile::encodeName(beside).constData(), W_OK) == 0;
  return ConfigPathFor(programDir, usable);
}

QString UserConfigHome() { return posix::xdgFolder("XDG_CONFIG_HOME", QStringLiteral(".config")); }

QString ConfigPathFor(const QString& programDir, bool programDirWritable) {
  const QString configHome = UserConfigHome();
  // An installed program's folder cannot be written, so saving would always
  // fail there; without any home folder it is still the only place.
  if (programDirWritable || configHome.isEmpty()) return programDir + QStringLiteral("/calvor.cfg");
  return configHome + QStringLiteral("/calvor/calvor.cfg");
}

ConfigSettings ConfigSettingsOf(const MainState& s) { return {s.PortName, s.SampleTime, s.WorkDir, s.AutoFileName}; }

QString PortsFilePathFor(const QString& configPath) {
  return QFileInfo(configPath).path() + QStringLiteral("/calvor.ports");
}

void ReadConfiguration(MainState& s, Operator& op, const QString& configPath) {
  s.ConfigPath = configPath;
  Reading reading{s};
  // A device or pipe is no configuration file, and /dev/zero would never end.
  const posix::UniqueFd fd =
      posix::openChecked(QFile::encodeName(configPath), O_RDONLY, posix::FileKind::Regular);
  if (fd) {
    readLines(fd.get(), reading);
  } else if (errno != ENOENT && errno != ENOTDIR) {
    throwErrno(errno);  // a missing file is the normal first start, not a failure
  }
  if (!s.PortName.isEmpty() && s.SampleTime != 0 && !s.WorkDir.isEmpty() && reading.autoFileSeen) return;
  op.ask(BoxKind::Information,
         QStringLiteral("Error Reading Configuration File ") + s.ConfigPath +
             QStringLiteral(".\r\nPlease, set the correct values."),
         Button::Ok);
  op.editOptions();
}

void WriteConfiguration(const MainState& s) {
  if (s.ConfigPath.isEmpty()) throwErrno(ENOENT);
  QByteArray text;
  text += "COM=COM";
  if (s.PortName.size() >= 4) text += QString(s.PortName[3]).toUtf8();
  text += "\r\nSAMPLE_TIME=" + QByteArray::number(s.SampleTime);
  text += "\r\nWORK_DIR=" + QFile::encodeName(s.WorkDir);
  text += s.AutoFileName ? "\r\nAUTO_FILE=YES\r\n" : "\r\nAUTO_FILE=NO\r\n";
  SaveWholeFile(s.ConfigPath, text);
}

void SaveWholeFile(const QString& path, const QByteArray& text) {
  // The per-user folder does not exist before the first save.
  const QString dir = QFileInfo(path).absolutePath();
  if (!QFileInfo(dir).isDir()) makePath(dir);

  // Writing beside the old file and renaming keeps the old file whole when
  // the disk fills or the write fails part-way; a writable file in an
  // unwritable folder is still written in place.
  QSaveFile f(path);
  f.setDirectWriteFallback(true);
  // Unbuffered: a buffered QSaveFile takes a short write at its final flush
  // for success and would put a cut file in place of the old one.
  if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) throw IoError(saveFileErrorText(f));
  for (qint64 done = 0; done < text.size();) {
    // After a short write the next one reports why.
    const qint64 n = f.write(text.constData() + done, text.size() - done);
    if (n <= 0) {
      const QString message = saveFileErrorText(f);
      f.cancelWriting();
      throw IoError(message);
    }
    done += n;
  }
  if (!f.commit()) throw IoError(saveFileErrorText(f));
}

bool DirectoryExists(const QString& path) {
  const QByteArray p = QFile::encodeName(path.isEmpty() ? QStringLiteral("/") : path);
  DIR* d = ::opendir(p.constData());
  if (!d) return false;
  ::closedir(d);
  return true;
}

QString ControlCharacterName(QChar c) {
  if (c.category() != QChar::Other_Control) return {};
  const char16_t u = c.unicode();
  if (u == u'\r') return QStringLiteral("CR");
  if (u == u'\n') return QStringLiteral("LF");
  if (u == u'\t') return QStringLiteral("Tab");
  if (u < 0x20) return QStringLiteral("Ctrl-") + QChar(u'@' + u);  // kCtrlZ reads Ctrl-Z
  if (u == 0x7F) return QStringLiteral("DEL");
  return QStringLiteral("U+") + QString::number(u, 16).toUpper().rightJustified(4, u'0');
}

bool NamesUndecodableDirectory(const QString& path) {
  if (!path.contains(QChar::ReplacementCharacter) || DirectoryExists(path)) return false;
  // Follow the path part by part; where a part names nothing as written,
  // look for an entry whose undecodable name reads as that part.
  const QStringList parts = path.split(u'/');
  QByteArray at = path.startsWith(u'/') ? QByteArray("/") : QByteArray(".");
  bool undecodable = false;
  for (const QString& part : parts) {
    if (part.isEmpty()) continue;
    const QByteArray sep = at.endsWith('/') ? QByteArray() : QByteArray("/");
    const QByteArray written = at + sep + QFile::encodeName(part);
    struct stat st {};
    if (::stat(written.constData(), &st) == 0) {
      at = written;
      continue;
    }
    if (!part.contains(QChar::ReplacementCharacter)) return false;
    DIR* d = ::opendir(at.constData());
    if (!d) return false;
    QByteArray found;
    while (const dirent* e = ::readdir(d)) {
      const QByteArray name(e->d_name);
      if (QString::fromUtf8(name).toUtf8() != name && QFile::decodeName(name) == part) {
        found = name;
        break;
      }
    }
    ::closedir(d);
    if (found.isEmpty()) return false;
    at += sep + found;
    undecodable = true;
  }
  struct stat st {};
  return undecodable && ::stat(at.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace config
