#pragma once
// SHA-256 of bytes taken in piece by piece, so that two readings of a file
// can tell whether they read the same bytes: the chart's points and the
// reading that verified them.
#include <QByteArray>
#include <QByteArrayView>
#include <array>

namespace records {

class ByteDigest {
 public:
  ByteDigest();
  void add(QByteArrayView bytes);
  // The digest of what was added so far (32 bytes); adding can go on.
  QByteArray value() const;
  friend bool operator==(const ByteDigest& a, const ByteDigest& b) { return a.value() == b.value(); }

 private:
  alignas(16) std::array<unsigned char, 128> state_{};  // libsodium's state, kept opaque here
};

}  // namespace records
