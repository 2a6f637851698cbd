/*
 * Makes, stores and loads an Ed25519 signing key with libsodium, and reads the list of other
 * public keys kept beside it. One folder holds both: signing.key has the seed in base64 after a
 * prefix, and trusted-keys has one public key to a line. Loading first judges who may write the
 * folder, then judges the opened file, and uses the contents after that; failures come back as
 * sentences in the result. loadOrCreateSigningKey builds on loadSigningKey and writes a new key
 * when none is there. loadVerifyKeys joins the installation's own public key, the listed keys and
 * the problems found on the way.
 */
#include "records/keys.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>

#include "base/posixfile.h"
#include "records/crypto.h"

namespace records {

namespace {

// The secret prefix includes its closing space, since the seed follows at a fixed place. The
// public one has none: publicKeyLine adds the space and parsePublicKeyLine splits on it.
constexpr const char* kSecretPrefix = "calvor-ed25519-secret ";
constexpr const char* kPublicPrefix = "calvor-ed25519";
// Base64 turns each 3 bytes, or a last part of them, into 4 characters: 32 bytes make 11 groups
// and so 44 characters.
constexpr size_t kSeedBase64 = 44;  // 32 bytes, padded

QString errnoText(int e) { return QString::fromLocal8Bit(std::strerror(e)); }

// Why a key file was refused, where openChecked says it is no plain file.
QString notPlainText(int e) {
  // Opening a link with O_NOFOLLOW fails with ELOOP, which is why that code is worded as a link. A
  // code without a case gets the system's own text.
  switch (e) {
    case ELOOP: return QStringLiteral("it is a symbolic link, not a plain file");
    case EISDIR: return QStringLiteral("it is a folder, not a file");
    case EACCES:
    case ENXIO:
    case ENODEV: return QStringLiteral("it is not a plain file, or it may not be read");
    default: return errnoText(e);
  }
}

// Who may change what decides which keys are trusted: the user or root,
// and no one else.
QString unsafeBecause(const struct stat& st) {
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return QStringLiteral("it belongs to another user (uid %1)").arg(st.st_uid);
  // 022 picks the write bits of group and others: 0664 leaves 020 and is refused, 0644 leaves 0
  // and passes. The mode is shown in octal with four digits, as chmod takes it.
  if (st.st_mode & 022)
    return QStringLiteral("others can write it (mode %1)").arg(st.st_mode & 0777, 4, 8, QLatin1Char('0'));
  return {};
}

QByteArray base64(const unsigned char* bytes, size_t n) {
  // The length libsodium gives counts the closing NUL, so 32 bytes need a buffer of 45, and 44
  // characters remain after the chop.
  QByteArray out(static_cast<qsizetype>(sodium_base64_encoded_len(n, sodium_base64_VARIANT_ORIGINAL)), '\0');
  sodium_bin2base64(out.data(), static_cast<size_t>(out.size()), bytes, n, sodium_base64_VARIANT_ORIGINAL);
  out.chop(1);  // the terminating NUL
  return out;
}

// True when the text decodes to exactly n bytes and is used up to its end. Given an end pointer,
// libsodium stops at the first foreign character without failing, so without the last comparison
// "key plus rubbish" would pass. On failure out may hold part of the bytes.
bool unbase64(QByteArrayView text, unsigned char* out, size_t n) {
  size_t len = 0;
  const char* end = nullptr;
  return sodium_base642bin(out, n, text.data(), static_cast<size_t>(text.size()), nullptr, &len, &end,
                           sodium_base64_VARIANT_ORIGINAL) == 0 &&
         len == n && end == text.data() + text.size();
}

// Makes every missing folder of the path with mode 0700.
bool makeFolders(const QByteArray& path, int& err) {
  // Makes the path piece by piece: for "/a/b" it tries "/a" at the second slash and "/a/b" at the
  // end. Starting at 1 skips the root, and the size test comes first so that the last round does
  // not read past the text.
  for (qsizetype i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    const QByteArray part = path.left(i);
    // A name that exists is no error here, even if it is a file; the stat after the loop finds out
    // whether the whole path leads to a folder. Folders that already exist keep their mode.
    if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST) {
      err = errno;
      return false;
    }
  }
  struct stat st;
  if (::stat(path.constData(), &st) != 0) {
    err = errno;
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    err = ENOTDIR;
    return false;
  }
  return true;
}

}  // namespace

// Holds the expanded secret key behind a shared pointer, so the bytes are wiped when the last
// holder lets go. sodium_memzero is used because a plain memset just before the end of an object's
// life may be optimised away.
struct SigningKey::Secret {
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  ~Secret() { sodium_memzero(sk.data(), sk.size()); }
};

// Hashes a fixed text followed by the key bytes and keeps the first 8 bytes of the digest, which
// gives 16 hex characters. The comment is not hashed, so the same key has the same id whatever its
// line says.
QString PublicKey::keyId() const {
  QByteArray input("calvor key id");
  input.append(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
  const detail::Digest d = detail::sha256({input.constData(), static_cast<size_t>(input.size())});
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(d.data()), 8).toHex());
}

// The seed alone determines both halves of the key pair, which is why the key file needs to hold
// nothing else.
SigningKey SigningKey::fromSeed(const std::array<unsigned char, 32>& seed) {
  detail::cryptoReady();
  auto secret = std::make_shared<Secret>();
  SigningKey k;
  crypto_sign_seed_keypair(k.public_.bytes.data(), secret->sk.data(), seed.data());
  k.secret_ = std::move(secret);
  return k;
}

SigningKey SigningKey::generate() {
  detail::cryptoReady();
  std::array<unsigned char, 32> seed;
  randombytes_buf(seed.data(), seed.size());
  SigningKey k = fromSeed(seed);
  // The secret has been expanded into its own storage by now, so this copy of the seed is no
  // longer needed.
  sodium_memzero(seed.data(), seed.size());
  return k;
}

// Returns the 64 signature bytes without the message, which a verifier needs to have as well. The
// key must have been made by fromSeed, as secret_ is used without a test.
QByteArray SigningKey::sign(QByteArrayView message) const {
  QByteArray sig(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                       reinterpret_cast<const unsigned char*>(message.data()),
                       static_cast<unsigned long long>(message.size()), secret_->sk.data());
  return sig;
}

QString defaultKeyFolder() {
  // Without any home folder, the root's.
  const QString base = posix::xdgFolder("XDG_CONFIG_HOME", QStringLiteral(".config"));
  return (base.isEmpty() ? QStringLiteral("/.config") : base) + QStringLiteral("/calvor");
}

// Why the key folder may not hold a signing key: a key in a folder another
// user can write may have been planted there. Empty when it may.
QString folderUnsafeBecause(const QString& folder) {
  struct stat st {};
  // Links are followed: the folder they lead to is the one that holds the key.
  if (::stat(QFile::encodeName(folder).constData(), &st) != 0) return {};
  return unsafeBecause(st);
}

// Gives either a key or an error. unsafe is set in addition when owner or mode break the rule,
// which tells loadOrCreateSigningKey not to make a key there.
KeyResult loadSigningKey(const QString& folder) {
  KeyResult r;
  if (!detail::cryptoReady()) {
    r.error = QStringLiteral("The signing library could not start (no random source).");
    return r;
  }
  const QString path = folder + QStringLiteral("/signing.key");
  const QByteArray native = QFile::encodeName(path);
  if (const QString why = folderUnsafeBecause(folder); !why.isEmpty()) {
    r.error = QStringLiteral("The signing key in %1 is not used: the folder %2.").arg(folder, why);
    r.unsafe = true;
    return r;
  }
  // Without blocking and a plain file only: a FIFO, device, folder or link
  // in the key's place is refused before anything is read.
  const posix::UniqueFd fd = posix::openChecked(native, O_RDONLY | O_NOFOLLOW, posix::FileKind::Regular);
  if (!fd) {
    // errno is copied at once, because the string work that follows may change it.
    const int e = errno;
    r.error = e == ENOENT ? QStringLiteral("There is no signing key in %1 yet.").arg(folder)
                          : QStringLiteral("The signing key %1 cannot be read: %2.").arg(path, notPlainText(e));
    return r;
  }
  struct stat st {};
  char buf[256];
  ssize_t n = -1;
  // The open descriptor is examined, not the name, so owner and mode belong to the very file that
  // is read. If fstat fails, n stays -1 and the read error below covers both cases.
  if (::fstat(fd.get(), &st) == 0) n = posix::retryEintr([&] { return ::read(fd.get(), buf, sizeof buf); });
  const int readErr = errno;
  QByteArrayView text(buf, n > 0 ? n : 0);
  // One line end is allowed. What remains must be exactly 22 + 44 = 66 characters, so a longer
  // file fails the size test even though no more than 256 bytes of it are read.
  if (text.endsWith('\n')) text.chop(1);
  std::array<unsigned char, 32> seed;
  const qsizetype prefix = static_cast<qsizetype>(std::strlen(kSecretPrefix));
  // Owner and mode are judged before the contents, and not at all after a failed read, when st may
  // hold nothing but zeros.
  const QString unsafe = n < 0 ? QString() : unsafeBecause(st);
  if (n < 0) {
    r.error = QStringLiteral("The signing key %1 cannot be read: %2.").arg(path, errnoText(readErr));
  } else if (!unsafe.isEmpty()) {
    // Whoever else may change the file may have put their own key in it.
    r.error = QStringLiteral("The signing key %1 is not used: %2.").arg(path, unsafe);
    r.unsafe = true;
  } else if (!text.startsWith(kSecretPrefix) || text.size() != prefix + static_cast<qsizetype>(kSeedBase64) ||
             !unbase64(text.sliced(prefix), seed.data(), seed.size())) {
    r.error = QStringLiteral("The signing key file %1 is damaged; it holds no key.").arg(path);
  } else {
    r.key = SigningKey::fromSeed(seed);
    r.mode = static_cast<int>(st.st_mode & 0777);
    // Write access for others was refused above, so what is left here is reading or executing:
    // 0640 passes the first test, leaves 040 here, and the key is used with a warning.
    if (st.st_mode & 077)
      r.warning = QStringLiteral("The signing key file %1 can be read by other users (mode %2); it should be 0600.")
                      .arg(path)
                      .arg(st.st_mode & 0777, 4, 8, QLatin1Char('0'));
  }
  sodium_memzero(buf, sizeof buf);
  sodium_memzero(seed.data(), seed.size());
  return r;
}

KeyResult loadOrCreateSigningKey(const QString& folder) {
  // Without a working library loadSigningKey stops at its first test and supplies the error text.
  if (!detail::cryptoReady()) return loadSigningKey(folder);
  const QByteArray dir = QFile::encodeName(folder);
  int err = 0;
  if (!makeFolders(dir, err)) {
    KeyResult r;
    r.error = QStringLiteral("The key folder %1 cannot be made: %2.").arg(folder, errnoText(err));
    return r;
  }
  // Goes on to make a key when none was loaded, the rule was kept and no file has the name. A
  // damaged key file is therefore reported and not replaced.
  KeyResult loaded = loadSigningKey(folder);
  // A key is never made or replaced where the rule for keys is broken.
  if (loaded.key || loaded.unsafe || QFile::exists(folder + QStringLiteral("/signing.key"))) return loaded;

  // Only the owner may enter the folder that holds the key.
  struct stat st;
  // Comes before the key file is made, and is reached when a new key is about to be made; a folder
  // with a usable key is left as it is.
  if (::stat(dir.constData(), &st) == 0 && (st.st_mode & 0777) != 0700) ::chmod(dir.constData(), 0700);

  std::array<unsigned char, 32> seed;
  randombytes_buf(seed.data(), seed.size());
  // The form loadSigningKey expects: 22 characters of prefix, 44 of base64 and a line end, 67
  // bytes together.
  QByteArray text = QByteArray(kSecretPrefix) + base64(seed.data(), seed.size()) + '\n';
  const QByteArray path = QFile::encodeName(folder + QStringLiteral("/signing.key"));
  KeyResult r;
  // O_EXCL makes the call fail if the name is taken, so an existing key is not overwritten and of
  // two starts at the same moment one creates the file. The mode is given at creation, so there is
  // no moment with wider rights.
  const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int e = errno;
    sodium_memzero(text.data(), static_cast<size_t>(text.size()));
    sodium_memzero(seed.data(), seed.size());
    if (e == EEXIST) return loadSigningKey(folder);  // another start made it just now
    r.error = QStringLiteral("No signing key can be made in the key folder %1: %2.").arg(folder, errnoText(e));
    return r;
  }
  qsizetype done = 0;
  int e = 0;
  // write may take fewer bytes than it is given, so the loop goes on from done. An interrupted
  // call is repeated, and a return of 0 counts as an I/O error so that the loop cannot run on
  // without progress.
  while (done < text.size()) {
    const ssize_t w = ::write(fd, text.constData() + done, static_cast<size_t>(text.size() - done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      e = w < 0 ? errno : EIO;
      break;
    }
    done += w;
  }
  // The first error is the one kept, and close is called in either case so that the descriptor is
  // not lost.
  if (!e && ::fsync(fd) != 0) e = errno;
  if (::close(fd) != 0 && !e) e = errno;
  if (!e) {
    // The new name must survive a power cut as well as the bytes.
    const int dfd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
    // The key is handed out after its bytes were written, synced and closed without an error, so
    // nothing is signed with a key whose file failed.
    r.key = SigningKey::fromSeed(seed);
    r.created = true;
  } else {
    ::unlink(path.constData());  // a half-written key would be taken for a damaged one
    r.error = QStringLiteral("No signing key can be made in the key folder %1: %2.").arg(folder, errnoText(e));
  }
  sodium_memzero(text.data(), static_cast<size_t>(text.size()));
  sodium_memzero(seed.data(), seed.size());
  return r;
}

QByteArray publicKeyLine(const PublicKey& key, const QString& comment) {
  QByteArray line = QByteArray(kPublicPrefix) + ' ' + base64(key.bytes.data(), key.bytes.size());
  // simplified turns line breaks and runs of white space into single spaces, and the loop replaces
  // the control characters still left, so the comment cannot start a second line in trusted-keys.
  QString c = comment.simplified();
  for (QChar& ch : c)
    if (ch.category() == QChar::Other_Control) ch = QLatin1Char(' ');
  if (!c.isEmpty()) line += ' ' + c.toUtf8();
  return line;
}

// Reads what publicKeyLine writes: the prefix, the key, then an optional comment that may contain
// spaces. error may be null.
std::optional<PublicKey> parsePublicKeyLine(QByteArrayView line, QString* error) {
  auto fail = [&](const QString& why) -> std::optional<PublicKey> {
    if (error) *error = why;
    return std::nullopt;
  };
  line = line.trimmed();
  const qsizetype sp = line.indexOf(' ');
  // The whole first word must match, so a line with the secret prefix is refused though it begins
  // with the same letters. The test for a missing space comes first, as first(-1) would not be
  // valid.
  if (sp < 0 || line.first(sp) != kPublicPrefix)
    return fail(QStringLiteral("it does not begin with \"%1 \"").arg(QLatin1String(kPublicPrefix)));
  QByteArrayView rest = line.sliced(sp).trimmed();
  const qsizetype sp2 = rest.indexOf(' ');
  const QByteArrayView b64 = sp2 < 0 ? rest : rest.first(sp2);
  PublicKey k;
  if (!detail::cryptoReady() || !unbase64(b64, k.bytes.data(), k.bytes.size()))
    return fail(QStringLiteral("the key is not 32 bytes of base64"));
  if (sp2 >= 0) k.comment = QString::fromUtf8(rest.sliced(sp2).trimmed());
  return k;
}

// A bad line is reported and the lines after it are still read. Blank lines and # lines are
// skipped but counted, so the number in a problem matches what an editor shows. A key listed twice
// is kept twice.
TrustedKeys parseTrustedKeys(const QByteArray& text) {
  TrustedKeys t;
  const QList<QByteArray> lines = text.split('\n');
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QByteArray l = lines[i].trimmed();
    if (l.isEmpty() || l.startsWith('#')) continue;
    QString why;
    if (auto k = parsePublicKeyLine(l, &why)) t.keys.push_back(*k);
    else t.problems << QStringLiteral("trusted-keys line %1 was not accepted: %2.").arg(i + 1).arg(why);
  }
  return t;
}

TrustedKeys loadTrustedKeys(const QString& folder) {
  const QString path = folder + QStringLiteral("/trusted-keys");
  const QByteArray native = QFile::encodeName(path);
  // Having no list is a normal state and gives neither keys nor a problem.
  if (!posix::nameTaken(native)) return {};
  TrustedKeys t;
  // Used before any key has been read, so the result it returns has the problem and an empty key
  // list.
  auto ignored = [&](const QString& why) {
    t.problems << QStringLiteral("%1 is ignored: %2.").arg(path, why);
    return t;
  };
  struct stat st {};
  // Links are followed: what they lead to is what is judged.
  if (::stat(QFile::encodeName(folder).constData(), &st) != 0) return ignored(errnoText(errno));
  if (const QString why = unsafeBecause(st); !why.isEmpty()) return ignored(QStringLiteral("its folder %1: %2").arg(folder, why));
  // Opened without O_NOFOLLOW, unlike the signing key: a link is accepted here, and the fstat
  // below judges the file it leads to.
  const posix::UniqueFd fd = posix::openChecked(native, O_RDONLY, posix::FileKind::Regular);
  if (!fd) return ignored(notPlainText(errno));
  if (::fstat(fd.get(), &st) != 0) return ignored(errnoText(errno));
  if (const QString why = unsafeBecause(st); !why.isEmpty()) return ignored(why);
  QByteArray text;
  constexpr qsizetype kMax = 1 << 20;
  bool more = false;
  while (!more) {
    char buf[16384];
    const ssize_t n = posix::retryEintr([&] { return ::read(fd.get(), buf, sizeof buf); });
    if (n < 0) return ignored(errnoText(errno));
    if (n == 0) break;
    text.append(buf, n);
    // Stops as soon as the text is longer than 1048576 bytes. A file of exactly that size is read
    // to its end and taken whole.
    more = text.size() > kMax;
  }
  if (!more) return parseTrustedKeys(text);
  // Only whole lines of the first MiB are read, and the rest is said.
  text.truncate(kMax);
  // Drops the line that the cut went through, which could otherwise be reported as bad or lose
  // part of its comment. Without any line end lastIndexOf gives -1, the text becomes empty and no
  // key is read.
  text.truncate(text.lastIndexOf('\n') + 1);
  t = parseTrustedKeys(text);
  t.problems << QStringLiteral("trusted-keys: lines after 1 MiB not read.");
  return t;
}

// Gathers what is needed to check seals and does not create a key. The own key is reduced to its
// public half here.
VerifyKeys loadVerifyKeys(const QString& folder) {
  VerifyKeys v;
  const KeyResult own = loadSigningKey(folder);
  // A signing key that does not exist passes without a note. If something has its name but gives
  // no key, the reason is noted together with its effect on this installation's seals.
  if (own.key) v.own = own.key->publicKey();
  else if (posix::nameTaken(QFile::encodeName(folder + QStringLiteral("/signing.key"))))
    v.notes << own.error + QStringLiteral(" Seals of this installation count as seals of an unknown key.");
  if (!own.warning.isEmpty()) v.notes << own.warning;
  TrustedKeys t = loadTrustedKeys(folder);
  v.notes << t.problems;
  v.trusted = std::move(t.keys);
  return v;
}

}  // namespace records
