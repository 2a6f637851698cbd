/*
 * Initialises libsodium once for the process, even when several threads ask at the same time, and
 * hashes bytes with SHA-256.
 */
#include "records/crypto.h"

#include <sodium.h>

#include <mutex>

namespace records::detail {

bool cryptoReady() {
  static std::once_flag once;
  static bool ready = false;
  // sodium_init returns 1 when the library was initialised before, which is as good as 0.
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
