// The signing key on disk: owner-only modes, never overwritten, clear
// errors where it cannot be made; the public-key line and trusted keys.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdlib>
#include <functional>

#include "records/keys.h"
#include "support/unprivileged.h"

using namespace records;

namespace {

// The seed is 32 bytes of value 5, so each call gives the same public key. The tests write it to
// trusted-keys as a key from elsewhere, unlike the generated one in the key folder.
PublicKey testKeyLineKey() {
  std::array<unsigned char, 32> seed;
  seed.fill(5);
  return SigningKey::fromSeed(seed).publicKey();
}

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky. A
// failed stat gives 0, so a missing file fails a comparison with 0600. stat follows links, so for
// a link this is the target's mode.
mode_t modeOf(const QString& path) {
  struct stat st;
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A file that cannot be opened reads as empty, so a missing file and an empty one look the same to
// the caller.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Gives each test its own temporary directory. folder() lies two levels down and neither level is
// made here, so a test that starts with loadOrCreateSigningKey also has it make the parent.
class KeyFolder : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  QString folder() const { return dir.filePath(QStringLiteral("config/calvor")); }
  QString keyFile() const { return folder() + QStringLiteral("/signing.key"); }
};

TEST_F(KeyFolder, MadeOnceWithOwnerOnlyModesWhateverTheUmask) {
  // With a umask of 0 nothing is masked off, so the 0700 and 0600 below must come from the modes
  // the code sets itself. The old umask is put back before the first ASSERT, which returns on
  // failure and would leave 0 to the tests that follow.
  const mode_t old = ::umask(0);
  const KeyResult made = loadOrCreateSigningKey(folder());
  ::umask(old);
  ASSERT_TRUE(made.key) << made.error.toStdString();
  EXPECT_TRUE(made.created);
  EXPECT_EQ(modeOf(folder()), 0700u);
  EXPECT_EQ(modeOf(keyFile()), 0600u);
  // Hidden files are listed too, so a temporary file left over from writing the key would fail
  // this.
  EXPECT_EQ(QDir(folder()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("signing.key")});

  // The second call must find the first one's file: not created, the same public key, and no
  // warning, since the modes are already closed to others.
  const KeyResult again = loadOrCreateSigningKey(folder());
  ASSERT_TRUE(again.key);
  EXPECT_FALSE(again.created);
  EXPECT_EQ(again.key->publicKey(), made.key->publicKey());
  EXPECT_TRUE(again.warning.isEmpty());
  EXPECT_EQ(loadSigningKey(folder()).key->keyId(), made.key->keyId());
}

TEST_F(KeyFolder, AnExistingFolderIsClosedToOthersWhenTheKeyIsMade) {
  ASSERT_TRUE(QDir().mkpath(folder()));
  ::chmod(QFile::encodeName(folder()).constData(), 0755);
  // The folder is 0755 at this point, set by chmod so that the umask has no say; making the key
  // has to narrow it to 0700.
  ASSERT_TRUE(loadOrCreateSigningKey(folder()).key);
  EXPECT_EQ(modeOf(folder()), 0700u);
}

TEST_F(KeyFolder, TwoInstallationsGetDifferentKeys) {
  QTemporaryDir other;
  const KeyResult a = loadOrCreateSigningKey(folder());
  const KeyResult b = loadOrCreateSigningKey(other.filePath(QStringLiteral("calvor")));
  ASSERT_TRUE(a.key && b.key);
  EXPECT_NE(a.key->publicKey(), b.key->publicKey());
  EXPECT_NE(a.key->keyId(), b.key->keyId());
}

TEST_F(KeyFolder, ADamagedKeyFileIsReportedAndNeverReplaced) {
  ASSERT_TRUE(QDir().mkpath(folder()));
  // Four kinds of damage: the right prefix with text that is not base64, an empty file, base64
  // that decodes to just 3 bytes, and 4096 bytes with no prefix at all.
  for (const QByteArray& content : {QByteArray("calvor-ed25519-secret not-base64\n"), QByteArray(),
                                    QByteArray("calvor-ed25519-secret AAAA\n"), QByteArray(4096, 'x')}) {
    QFile f(keyFile());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
    // Closing flushes the buffered bytes before the file is read back. The mode is then set to
    // 0600, so that the content is the one thing wrong with it.
    f.close();
    ::chmod(QFile::encodeName(keyFile()).constData(), 0600);
    const KeyResult r = loadOrCreateSigningKey(folder());
    EXPECT_FALSE(r.key);
    EXPECT_TRUE(r.error.contains(QStringLiteral("damaged"))) << r.error.toStdString();
    EXPECT_TRUE(r.error.contains(keyFile()));
    // The bytes are compared after the call that may create keys, which shows that a damaged file
    // is left as it was and not written over.
    EXPECT_EQ(readAll(keyFile()), content);
  }
}

TEST_F(KeyFolder, AKeyOthersCanReadIsUsedWithAWarning) {
  ASSERT_TRUE(loadOrCreateSigningKey(folder()).key);
  ::chmod(QFile::encodeName(keyFile()).constData(), 0644);
  // Others may read at 0644 but not write, so the key is still given, and the warning names the
  // mode in octal. Modes that let others write are refused in a later test.
  const KeyResult r = loadSigningKey(folder());
  EXPECT_TRUE(r.key);
  EXPECT_TRUE(r.warning.contains(QStringLiteral("0644"))) << r.warning.toStdString();
}

TEST_F(KeyFolder, LoadingNeverMakesAKey) {
  const KeyResult r = loadSigningKey(folder());
  EXPECT_FALSE(r.key);
  EXPECT_TRUE(r.error.contains(QStringLiteral("no signing key"))) << r.error.toStdString();
  EXPECT_FALSE(QFile::exists(keyFile()));
}

TEST(KeyDefaults, FolderUnderXdgConfigHome) {
  // A null QByteArray means the variable was not set, which differs from set but empty. The
  // restore below relies on that to choose between unsetting it and putting the old value back.
  const QByteArray old = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", "/srv/cfg");
  EXPECT_EQ(defaultKeyFolder(), QStringLiteral("/srv/cfg/calvor"));
  // The XDG base directory rules have relative paths ignored, so the default under the home
  // directory applies.
  qputenv("XDG_CONFIG_HOME", "relative/not/allowed");
  EXPECT_EQ(defaultKeyFolder(), QDir::homePath() + QStringLiteral("/.config/calvor"));
  if (old.isNull()) qunsetenv("XDG_CONFIG_HOME");
  else qputenv("XDG_CONFIG_HOME", old);
}

// Without write access the key cannot be made: as an unprivileged user in
// a child process when the suite runs as root (root may write anywhere).
TEST_F(KeyFolder, WithoutWriteAccessTheErrorNamesTheFolder) {
  const QString parentRo = dir.filePath(QStringLiteral("ro"));           // calvor cannot be made in it
  const QString keyRo = dir.filePath(QStringLiteral("ro2/calvor"));      // exists, not writable
  ASSERT_TRUE(QDir().mkpath(parentRo));
  ASSERT_TRUE(QDir().mkpath(keyRo));
  // The two folders fail at different steps: in the first the folder itself cannot be made, in the
  // second it exists but the key file cannot be made in it.
  const QStringList folders = {parentRo + QStringLiteral("/calvor"), keyRo};
  if (::geteuid() != 0) {
    ::chmod(QFile::encodeName(parentRo).constData(), 0555);
    ::chmod(QFile::encodeName(keyRo).constData(), 0555);
    // The loop uses EXPECT and not ASSERT, so it runs on to the chmod calls after it, which give
    // write access back before the temporary directory is removed.
    for (const QString& f : folders) {
      const KeyResult r = loadOrCreateSigningKey(f);
      EXPECT_FALSE(r.key);
      EXPECT_TRUE(r.error.contains(f)) << r.error.toStdString();
      EXPECT_TRUE(r.error.contains(QStringLiteral("Permission denied"))) << r.error.toStdString();
    }
    ::chmod(QFile::encodeName(parentRo).constData(), 0755);
    ::chmod(QFile::encodeName(keyRo).constData(), 0755);
    return;
  }
  const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
  if (setpriv.isEmpty()) GTEST_SKIP() << "running as root and setpriv is missing: no unprivileged user to try with";
  // The unprivileged user must reach the folders, not write them.
  for (const QString& p : {dir.path(), dir.filePath(QStringLiteral("ro2")), parentRo, keyRo})
    ::chmod(QFile::encodeName(p).constData(), 0755);
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // The child is this same test program, filtered to KeyFolderChild. It learns the folders from
  // this variable, joined by colons, and splits them again.
  env.insert(QStringLiteral("CALVOR_KEY_CHILD_FOLDERS"), folders.join(QLatin1Char(':')));
  child.setProcessEnvironment(env);
  ASSERT_TRUE(setUpUnprivileged(child, QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=KeyFolderChild.*")}));
  child.start();
  ASSERT_TRUE(child.waitForFinished(60000));
  const QString out = QString::fromUtf8(child.readAllStandardOutput());
  // An exit code of 0 is not enough alone, since a skipped test also ends with 0. The error lines
  // looked for below show that the child really tried each folder.
  EXPECT_EQ(child.exitCode(), 0) << out.toStdString() << child.readAllStandardError().toStdString();
  for (const QString& f : folders) {
    // Either wording is taken for either folder: one is for a folder that cannot be made, the
    // other for a key that cannot be made inside it.
    EXPECT_TRUE(out.contains(QStringLiteral("error: ") + QStringLiteral("The key folder %1 cannot be made: Permission denied.").arg(f)) ||
                out.contains(QStringLiteral("error: ") +
                             QStringLiteral("No signing key can be made in the key folder %1: Permission denied.").arg(f)))
        << out.toStdString();
    EXPECT_FALSE(QFile::exists(f + QStringLiteral("/signing.key")));
  }
}

// Run by the test above as an unprivileged user; skipped otherwise.
TEST(KeyFolderChild, TriesEachFolder) {
  const QString folders = qEnvironmentVariable("CALVOR_KEY_CHILD_FOLDERS");
  if (folders.isEmpty()) GTEST_SKIP() << "only run as the unprivileged child of KeyFolder.WithoutWriteAccess...";
  for (const QString& f : folders.split(QLatin1Char(':'))) {
    const KeyResult r = loadOrCreateSigningKey(f);
    EXPECT_FALSE(r.key);
    // Standard output is how the error text reaches the parent test, which searches it for these
    // lines.
    std::printf("error: %s\n", r.error.toUtf8().constData());
  }
}

// What can stand in the place of the key or of trusted-keys: each is read
// without waiting, and only a plain file that no one else can change is
// taken; the message says why not.
TEST_F(KeyFolder, KeyAndTrustedKeysFilesThatAreNotPlainOrNotSafe) {
  const KeyResult made = loadOrCreateSigningKey(folder());
  ASSERT_TRUE(made.key);
  const QString trustedPath = folder() + QStringLiteral("/trusted-keys");
  const QByteArray line = publicKeyLine(testKeyLineKey(), QStringLiteral("other")) + "\n";
  const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
  // Removing the path first means a link there is replaced and not written through. The mode is
  // set by chmod afterwards, because the umask could take the group and other bits away at
  // creation. ASSERT in here returns from the lambda alone, not from the test.
  auto writeFile = [](const QString& path, const QByteArray& bytes, mode_t mode) {
    QFile::remove(path);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    ::chmod(QFile::encodeName(path).constData(), mode);
  };
  // Clears whatever a case left: the first call handles a folder, the second a file, a FIFO or a
  // link. Removing a link leaves its target, so the loop clears elsewhere separately.
  auto clear = [&](const QString& path) {
    QDir(path).removeRecursively();
    QFile::remove(path);
  };
  // Kept in memory because the first pass of the loop deletes the real key file. The cases write
  // these bytes back, so that a refusal is about the kind, mode or owner of the file and not its
  // content.
  const QByteArray key = readAll(keyFile());
  struct Case {
    const char* name;
    // Called twice for each case, with the path of signing.key and then of trusted-keys; the
    // makers that write content pick the key or the public line by the ending of the path.
    std::function<bool(const QString&)> make;  // false: cannot be made here
    const char* keyError;                      // loading signing.key so made: this error, or none ("")
    bool trustedTaken;                         // trusted-keys so made gives the key
    const char* trustedWhy;
  };
  // The two files part on links. signing.key is refused as a link whatever it leads to, while
  // trusted-keys is followed and judged by its target: taken at 0600, ignored at 0666.
  const Case cases[] = {
      {"a FIFO", [](const QString& p) { return ::mkfifo(QFile::encodeName(p).constData(), 0600) == 0; },
       "it is not a plain file", false, "not a plain file"},
      {"a folder", [](const QString& p) { return QDir().mkdir(p); }, "it is a folder", false, "it is a folder"},
      {"a link to a plain file",
       [&](const QString& p) {
         writeFile(elsewhere, p.endsWith(QStringLiteral("signing.key")) ? key : line, 0600);
         return QFile::link(elsewhere, p);
       },
       "it is a symbolic link", true, ""},
      {"a link to a file others can write",
       [&](const QString& p) {
         writeFile(elsewhere, p.endsWith(QStringLiteral("signing.key")) ? key : line, 0666);
         return QFile::link(elsewhere, p);
       },
       "it is a symbolic link", false, "others can write it (mode 0666)"},
      {"group-writable", [&](const QString& p) { return writeFile(p, p.endsWith(QStringLiteral("signing.key")) ? key : line, 0620), true; },
       "others can write it (mode 0620)", false, "others can write it (mode 0620)"},
      {"world-writable", [&](const QString& p) { return writeFile(p, p.endsWith(QStringLiteral("signing.key")) ? key : line, 0602), true; },
       "others can write it (mode 0602)", false, "others can write it (mode 0602)"},
      {"another user's",
       [&](const QString& p) {
         if (::geteuid() != 0) return false;  // only root can give a file away
         writeFile(p, p.endsWith(QStringLiteral("signing.key")) ? key : line, 0600);
         return ::chown(QFile::encodeName(p).constData(), 65534, 65534) == 0;
       },
       "it belongs to another user (uid 65534)", false, "it belongs to another user (uid 65534)"},
      {"mode 0644", [&](const QString& p) { return writeFile(p, p.endsWith(QStringLiteral("signing.key")) ? key : line, 0644), true; },
       "", true, ""},
  };
  for (const Case& c : cases) {
    // In the key's place.
    clear(keyFile());
    clear(elsewhere);
    // A case that cannot be made for the key is left out for trusted-keys too, so the second make
    // below may be asserted to succeed.
    if (!c.make(keyFile())) {
      std::printf("skipped %s: cannot be made by this user\n", c.name);
      continue;
    }
    const KeyResult k = loadSigningKey(folder());
    if (*c.keyError) {
      EXPECT_FALSE(k.key) << c.name;
      EXPECT_TRUE(k.error.contains(QLatin1String(c.keyError)) && k.error.contains(keyFile())) << c.name << ": " << k.error.toStdString();
    } else {
      ASSERT_TRUE(k.key) << c.name << ": " << k.error.toStdString();
    }
    // 077 picks the group and other bits: 0644 & 077 is 044, so that key counts as readable by
    // others, while 0600 gives 0. A refused key does not count, whatever its mode.
    EXPECT_EQ(k.readableByOthers(), k.key && (modeOf(keyFile()) & 077) != 0) << c.name;
    if (k.readableByOthers()) {
      EXPECT_TRUE(k.warning.contains(QStringLiteral("can be read by other users"))) << c.name;
    }
    // In the place of trusted-keys.
    clear(trustedPath);
    clear(elsewhere);
    ASSERT_TRUE(c.make(trustedPath)) << c.name;
    const TrustedKeys t = loadTrustedKeys(folder());
    EXPECT_EQ(t.keys.size(), c.trustedTaken ? 1u : 0u) << c.name;
    if (!c.trustedTaken) {
      ASSERT_EQ(t.problems.size(), 1) << c.name;
      EXPECT_TRUE(t.problems[0].contains(QLatin1String(c.trustedWhy)) && t.problems[0].contains(QStringLiteral("is ignored")))
          << c.name << ": " << t.problems[0].toStdString();
    }
    clear(trustedPath);
  }
  clear(keyFile());
  writeFile(keyFile(), key, 0600);
  // A key folder others can write makes trusted-keys untrustworthy too.
  writeFile(trustedPath, line, 0600);
  ::chmod(QFile::encodeName(folder()).constData(), 0777);
  // The file itself is 0600 here and only the folder is open. The same file is accepted once the
  // folder is back at 0700, so the folder's mode alone decides.
  const TrustedKeys t = loadTrustedKeys(folder());
  EXPECT_TRUE(t.keys.empty());
  ASSERT_EQ(t.problems.size(), 1);
  EXPECT_TRUE(t.problems[0].contains(QStringLiteral("its folder"))) << t.problems[0].toStdString();
  ::chmod(QFile::encodeName(folder()).constData(), 0700);
  EXPECT_EQ(loadTrustedKeys(folder()).keys.size(), 1u);
}

// Whoever else may write the key's folder may have planted a key of their
// own there: such a key is neither used to sign nor trusted, and no key is
// made in its place. Links are followed to the folder they lead to.
TEST_F(KeyFolder, AKeyIsUsedOnlyWhereNoOtherUserCouldHavePutIt) {
  const QString real = dir.filePath(QStringLiteral("real"));
  struct Case {
    const char* name;
    mode_t folderMode;  // of the folder that holds signing.key
    bool linked;        // the key folder is a link to that folder
    uid_t owner;        // of signing.key (0: this user)
    const char* why;    // in the error; empty: the key is used
  };
  const Case cases[] = {
      {"a mode 0600 key in a private folder", 0700, false, 0, ""},
      {"the same through a link", 0700, true, 0, ""},
      {"a folder others can write", 0777, false, 0, "others can write it (mode 0777)"},
      {"a link to a folder others can write", 0777, true, 0, "others can write it (mode 0777)"},
      {"a folder its group can write", 0770, false, 0, "others can write it (mode 0770)"},
      {"a key owned by another user", 0700, false, kNobody, "it belongs to another user (uid 65534)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The real folder goes first. A link left at folder() by the case before then leads nowhere,
    // and QFile::remove takes the link itself away.
    QDir(real).removeRecursively();
    QDir(folder()).removeRecursively();
    QFile::remove(folder());
    // The key is made while the folder is still private, and its public half is noted. Owner and
    // mode are changed only afterwards, since the key could no longer be made or read then.
    ASSERT_TRUE(loadOrCreateSigningKey(real).key);
    const PublicKey planted = loadSigningKey(real).key->publicKey();
    if (c.owner && ::geteuid() != 0) {
      std::printf("skipped %s: only root can give a file away\n", c.name);
      continue;
    }
    if (c.owner) {
      ASSERT_EQ(::chown(QFile::encodeName(real + QStringLiteral("/signing.key")).constData(), c.owner, c.owner), 0);
    }
    ASSERT_EQ(::chmod(QFile::encodeName(real).constData(), c.folderMode), 0);
    QString used = real;
    if (c.linked) {
      // Only the parent of folder() is made, because the link needs that name to be free.
      ASSERT_TRUE(QDir().mkpath(QFileInfo(folder()).path()));
      ASSERT_TRUE(QFile::link(real, folder()));
      used = folder();
    }
    // The same place is asked in three ways: to load, to load or create, and to verify. Creating
    // comes before verifying, so in the good cases the comparison with planted also shows that the
    // key was not replaced.
    const KeyResult k = loadSigningKey(used);
    const KeyResult made = loadOrCreateSigningKey(used);
    const VerifyKeys v = loadVerifyKeys(used);
    if (!*c.why) {
      EXPECT_TRUE(k.key) << k.error.toStdString();
      EXPECT_TRUE(v.own && *v.own == planted);
      continue;
    }
    EXPECT_FALSE(k.key);
    EXPECT_TRUE(k.unsafe);
    EXPECT_TRUE(k.error.contains(QLatin1String(c.why)) && k.error.contains(QStringLiteral("is not used")))
        << k.error.toStdString();
    EXPECT_FALSE(made.key) << "never made or replaced where the rule is broken";
    EXPECT_FALSE(made.created);
    EXPECT_FALSE(v.own) << "nor trusted";
    ASSERT_FALSE(v.notes.isEmpty());
    EXPECT_TRUE(v.notes.front().contains(QLatin1String(c.why))) << v.notes.front().toStdString();
    // Asked again by its real path after the creating call, which shows that the call did not
    // quietly repair the mode or owner and so make the key usable.
    EXPECT_EQ(loadSigningKey(real).key.has_value(), false);
    ::chmod(QFile::encodeName(real).constData(), 0700);
    if (c.owner) ::chown(QFile::encodeName(real + QStringLiteral("/signing.key")).constData(), 0, 0);
  }
}

TEST_F(KeyFolder, TrustedKeysPastOneMebibyteAreSaidNotRead) {
  ASSERT_TRUE(loadOrCreateSigningKey(folder()).key);
  const QByteArray line = publicKeyLine(testKeyLineKey(), QStringLiteral("other")) + "\n";
  // The fillers come to at least 1048576 + 4096 bytes, so the key line added after them starts
  // well past 1 MiB. They are comments, so they add no problems of their own to the one expected
  // below.
  QByteArray text;
  while (text.size() < (1 << 20) + 4096) text += "# filler line of the trusted keys of the plant's other rooms\n";
  text += line;
  QFile f(folder() + QStringLiteral("/trusted-keys"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(line + text);
  f.close();
  const TrustedKeys t = loadTrustedKeys(folder());
  EXPECT_EQ(t.keys.size(), 1u) << "the first line is read, the one past the limit is not";
  ASSERT_EQ(t.problems.size(), 1);
  EXPECT_EQ(t.problems[0], QStringLiteral("trusted-keys: lines after 1 MiB not read."));
}

TEST(PublicKeyLine, RoundTripsAndCarriesNoSecret) {
  QTemporaryDir dir;
  const KeyResult k = loadOrCreateSigningKey(dir.filePath(QStringLiteral("calvor")));
  ASSERT_TRUE(k.key);
  // The comment holds a line break, which would split the entry in two in a trusted-keys file. It
  // has to come out as a space, as the parsed comment below shows.
  const QByteArray line = publicKeyLine(k.key->publicKey(), QStringLiteral("milkroom\nPC"));
  EXPECT_TRUE(line.startsWith("calvor-ed25519 "));
  EXPECT_FALSE(line.contains('\n'));
  // The secret is the second field of the key file, after the prefix; trimming drops the line end,
  // which would otherwise keep it from matching anything in the public line.
  const QByteArray secret = readAll(dir.filePath(QStringLiteral("calvor/signing.key"))).split(' ').value(1).trimmed();
  EXPECT_FALSE(line.contains(secret));
  QString why;
  const auto back = parsePublicKeyLine(line, &why);
  ASSERT_TRUE(back) << why.toStdString();
  // Equality looks at the key and not at its comment: the parsed key carries a comment the
  // original was not given, so the comment is checked separately.
  EXPECT_EQ(*back, k.key->publicKey());
  EXPECT_EQ(back->comment, QStringLiteral("milkroom PC"));
  EXPECT_EQ(k.key->keyId().size(), 16);
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{16}$")).match(k.key->keyId()).hasMatch());
}

TEST(PublicKeyLine, TrustedKeysFileTakesCommentsAndNamesBadLines) {
  // The braces set the first byte of the seed and leave the other 31 zero, which gives two fixed
  // keys that differ.
  const SigningKey a = SigningKey::fromSeed({1}), b = SigningKey::fromSeed({2});
  const QByteArray text = "# keys of the second milk room\n\n" + publicKeyLine(a.publicKey(), QStringLiteral("pc-2")) +
                          "\n   " + publicKeyLine(b.publicKey()) + "  \nssh-ed25519 AAAAC3Nz user@host\n" +
                          "calvor-ed25519 c2hvcnQ=\n";
  const TrustedKeys t = parseTrustedKeys(text);
  ASSERT_EQ(t.keys.size(), 2u);
  EXPECT_EQ(t.keys[0], a.publicKey());
  EXPECT_EQ(t.keys[0].comment, QStringLiteral("pc-2"));
  EXPECT_EQ(t.keys[1], b.publicKey());
  ASSERT_EQ(t.problems.size(), 2);
  EXPECT_TRUE(t.problems[0].startsWith(QStringLiteral("trusted-keys line 5"))) << t.problems[0].toStdString();
  EXPECT_TRUE(t.problems[1].startsWith(QStringLiteral("trusted-keys line 6"))) << t.problems[1].toStdString();
  // A missing trusted-keys file is normal and not a problem: no keys and no message.
  EXPECT_TRUE(loadTrustedKeys(QStringLiteral("/nonexistent/calvor")).keys.empty());
  EXPECT_TRUE(loadTrustedKeys(QStringLiteral("/nonexistent/calvor")).problems.isEmpty());
}

TEST(Signing, SignaturesAreDeterministicPerKey) {
  // Ed25519 signatures are 64 bytes and use no randomness when signing, so the same key and
  // message give the same bytes. The last check covers generate(), which must give a new key on
  // each call.
  const SigningKey a = SigningKey::fromSeed({7});
  EXPECT_EQ(a.sign("m").size(), 64);
  EXPECT_EQ(a.sign("m"), a.sign("m"));
  EXPECT_NE(a.sign("m"), SigningKey::fromSeed({8}).sign("m"));
  EXPECT_NE(SigningKey::generate().publicKey(), SigningKey::generate().publicKey());
}

}  // namespace
