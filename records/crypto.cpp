/*
 * Hashes bytes with SHA-256 through libsodium, either in one call or piece by piece through an
 * object that keeps the running state in its own buffer. Both ways start the library first.
 */
#include "records/crypto.h"

#include <cstring>

#include "records/digest.h"

#include <sodium.h>

#include <mutex>

namespace records::detail {

bool cryptoReady() {
  static std::once_flag once;
  static bool ready = false;
  // sodium_init gives 1 when the library was already started, so only a negative result is a
  // failure.
  std::call_once(once, [] { ready = sodium_init() >= 0; });
  return ready;
}

Digest sha256(std::string_view bytes) {
  cryptoReady();
  Digest d;
  crypto_hash_sha256(d.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return d;
}

}  // namespace records::detail

namespace records {

static_assert(sizeof(crypto_hash_sha256_state) <= 128, "the digest's state must fit its room");

ByteDigest::ByteDigest() {
  detail::cryptoReady();
  crypto_hash_sha256_init(reinterpret_cast<crypto_hash_sha256_state*>(state_.data()));
}

void ByteDigest::add(QByteArrayView bytes) {
  crypto_hash_sha256_update(reinterpret_cast<crypto_hash_sha256_state*>(state_.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long long>(bytes.size()));
}

QByteArray ByteDigest::value() const {
  crypto_hash_sha256_state copy;
  // Finalizing changes the state, so a copy is finalized and add() can go on after a value is
  // read.
  std::memcpy(&copy, state_.data(), sizeof copy);
  QByteArray out(crypto_hash_sha256_BYTES, '\0');
  crypto_hash_sha256_final(&copy, reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

}  // namespace records
