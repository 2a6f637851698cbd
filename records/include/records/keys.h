#pragma once
// The installation's Ed25519 signing key, its public form and the keys of
// other installations this one trusts.
//
//   KeyResult k = loadOrCreateSigningKey(defaultKeyFolder());
//   if (!k.key) -> record unsigned: log Unsigned{k.error} and show k.error
//   k.key->keyId()                  // the short ID named in the run header
//   publicKeyLine(k.key->publicKey(), host)   // what --public-key prints
//   TrustedKeys t = loadTrustedKeys(defaultKeyFolder());
//
// The key lives in <folder>/signing.key and in no other file: the folder is
// made with mode 0700, the file with O_CREAT|O_EXCL and mode 0600 from the
// system's random source. Its text is never put into a message or the log.
// A key is used (and trusted) only where no one but this user or root could
// have put it: signing.key and its folder, links followed, must belong to
// one of them and must not be writable by group or others; a key is never
// made in a folder that breaks this rule.
// The trusted-keys file <folder>/trusted-keys holds one public-key line per
// key; blank lines and lines starting with '#' are ignored.
//
// Public-key line: "calvor-ed25519 <base64 of the 32-byte key> [comment]".
// Key ID: the first 16 hex digits of SHA-256("calvor key id" ‖ public key).
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace records {

struct PublicKey {
  std::array<unsigned char, 32> bytes{};
  QString comment;  // from a public-key line, for messages only
  QString keyId() const;
  friend bool operator==(const PublicKey& a, const PublicKey& b) { return a.bytes == b.bytes; }
};

class SigningKey {
 public:
  // A key from a 32-byte seed (tests and the benchmark; the program uses
  // loadOrCreateSigningKey).
  static SigningKey fromSeed(const std::array<unsigned char, 32>& seed);
  static SigningKey generate();  // from the system's random source
  const PublicKey& publicKey() const { return public_; }
  QString keyId() const { return public_.keyId(); }
  QByteArray sign(QByteArrayView message) const;  // 64 bytes

 private:
  struct Secret;
  std::shared_ptr<const Secret> secret_;  // wiped when the last copy goes
  PublicKey public_;
};

// The key folder: $XDG_CONFIG_HOME/calvor, or ~/.config/calvor.
QString defaultKeyFolder();

struct KeyResult {
  std::optional<SigningKey> key;
  bool created = false;  // made by this call
  QString error;         // why there is no key: one sentence naming the folder
  QString warning;       // the key was loaded, but e.g. its mode lets others read it
  int mode = 0;          // the key file's permission bits, when loaded
  // The key file or its folder belongs to another user than this one or
  // root, or others can write it: the key is neither used nor trusted, and
  // none is made there.
  bool unsafe = false;
  bool readableByOthers() const { return key && (mode & 077) != 0; }
};
KeyResult loadOrCreateSigningKey(const QString& folder);
KeyResult loadSigningKey(const QString& folder);  // never creates one

QByteArray publicKeyLine(const PublicKey& key, const QString& comment = {});
std::optional<PublicKey> parsePublicKeyLine(QByteArrayView line, QString* error = nullptr);

struct TrustedKeys {
  std::vector<PublicKey> keys;
  QStringList problems;  // "trusted-keys line 3: ..." for lines not accepted
};
TrustedKeys parseTrustedKeys(const QByteArray& text);
// No file: no keys, no problem. A trusted-keys file (or the key folder)
// that is not a plain file, that belongs to another user than this one or
// root, or that others can write, is ignored: its problem says why.
TrustedKeys loadTrustedKeys(const QString& folder);

// The keys Verify checks with, and every note about them that a reader of
// the outcome should see (a key that cannot be read, one others can read,
// trusted-keys lines or the whole file not accepted).
struct VerifyKeys {
  std::optional<PublicKey> own;
  std::vector<PublicKey> trusted;
  QStringList notes;
};
VerifyKeys loadVerifyKeys(const QString& folder);

}  // namespace records
