#pragma once
// The public key of a signing-key file another user made. A program run as
// nobody for a test makes its key in nobody's folder, and this installation
// rightly neither uses nor trusts a key it did not make itself; the test,
// which knows whose key it is, takes it from the file.
#include <QFile>
#include <QString>
#include <array>
#include <cstring>
#include <optional>

#include "records/keys.h"

inline std::optional<records::PublicKey> publicKeyOfKeyFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray text = f.readAll().trimmed();
  constexpr QByteArrayView prefix = "calvor-ed25519-secret ";
  if (!text.startsWith(prefix)) return std::nullopt;
  const auto seed = QByteArray::fromBase64Encoding(text.mid(prefix.size()), QByteArray::AbortOnBase64DecodingErrors);
  if (!seed || seed.decoded.size() != 32) return std::nullopt;
  std::array<unsigned char, 32> bytes{};
  std::memcpy(bytes.data(), seed.decoded.constData(), bytes.size());
  return records::SigningKey::fromSeed(bytes).publicKey();
}
