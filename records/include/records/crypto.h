#pragma once
// The one door to libsodium: initialised once, SHA-256 and Ed25519 as the
// rest of the records library uses them.
#include <array>
#include <cstddef>
#include <string_view>

namespace records::detail {

// sodium_init() once per process; false when the library cannot start
// (no random source), in which case nothing may be signed.
bool cryptoReady();

using Digest = std::array<unsigned char, 32>;
Digest sha256(std::string_view bytes);

}  // namespace records::detail
