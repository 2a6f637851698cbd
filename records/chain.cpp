// The chain's links, the signed message and the file ID.
#include <sodium.h>

#include <QRegularExpression>

#include "records/crypto.h"
#include "records/lineparse.h"
#include "records/seal.h"

namespace records {

namespace {

// Lowest byte first whatever the machine's own order, so hashes and messages agree between
// machines: 258 becomes 02 01 and six zero bytes.
void putLe64(unsigned char* out, quint64 v) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

// The fixed link a chain begins from, hashed once on the first call. Changing the text would
// change every link computed after it.
Link chainStart() {
  static const Link start = [] {
    const detail::Digest d = detail::sha256("calvor record chain 1");
    return d;
  }();
  return start;
}

// Replaces link by the SHA-256 of the old link, the tag, the length and the bytes, so each link
// depends on all before it and on their order.
void chainExtend(Link& link, char tag, QByteArrayView bytes) {
  unsigned char prefix[9];
  prefix[0] = static_cast<unsigned char>(tag);
  // The length goes in ahead of the bytes, so where they end is part of what is hashed.
  putLe64(prefix + 1, static_cast<quint64>(bytes.size()));
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  crypto_hash_sha256_update(&st, link.data(), link.size());
  crypto_hash_sha256_update(&st, prefix, sizeof prefix);
  crypto_hash_sha256_update(&st, reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<unsigned long long>(bytes.size()));
  // Overwrites the old link, which is possible here because the first update has already taken it
  // in.
  crypto_hash_sha256_final(&st, link.data());
}

// Label, head and both counts at fixed widths: with a 32-byte head that is 14 + 32 + 16 = 62
// bytes. Any change to this layout invalidates signatures made over it.
QByteArray sealMessage(const Link& head, qint64 dataLines, qint64 logLines) {
  QByteArray m("calvor seal 1", 14);  // with its NUL
  m.append(reinterpret_cast<const char*>(head.data()), static_cast<qsizetype>(head.size()));
  unsigned char n[16];
  putLe64(n, static_cast<quint64>(dataLines));
  putLe64(n + 8, static_cast<quint64>(logLines));
  m.append(reinterpret_cast<const char*>(n), 16);
  return m;
}

// Builds the message from the line's body with both signature values cut out, since a signature
// cannot cover itself. There is no message when the check is empty, the body does not tokenize, or
// either field is missing, quoted or not 128 hex digits.
std::optional<QByteArray> sealLineMessage(std::string_view line) {
  const detail::LineParts p = detail::splitLine(line);
  if (p.check.empty()) return std::nullopt;
  detail::Tokens tk;
  if (!detail::tokenize(p.body, tk)) return std::nullopt;
  const detail::Field* sig = tk.find("sig");
  const detail::Field* lineSig = tk.find("line-sig");
  if (!sig || !lineSig || sig->quoted || lineSig->quoted || !detail::isHex(sig->raw, 128) ||
      !detail::isHex(lineSig->raw, 128))
    return std::nullopt;
  // The raw values point into the body, so comparing addresses gives their order there. The cuts
  // below need it: b0 - a1 must not be negative.
  const detail::Field* first = sig->raw.data() < lineSig->raw.data() ? sig : lineSig;
  const detail::Field* second = first == sig ? lineSig : sig;
  const std::string_view b = p.body;
  const size_t a0 = static_cast<size_t>(first->raw.data() - b.data()), a1 = a0 + first->raw.size();
  const size_t b0 = static_cast<size_t>(second->raw.data() - b.data()), b1 = b0 + second->raw.size();
  QByteArray m("calvor seal line 1", 19);  // with its NUL
  // Three pieces remain. With values at 10 to 138 and 148 to 276 in a body of 280 bytes, they are
  // 10, 10 and 4 bytes long.
  m.append(b.data(), static_cast<qsizetype>(a0));
  m.append(b.data() + a1, static_cast<qsizetype>(b0 - a1));
  m.append(b.data() + b1, static_cast<qsizetype>(b.size() - b1));
  return m;
}

// The first eight bytes as upper-case hex in groups of four: 01 23 45 67 89 ab cd ef gives
// 0123-4567-89AB-CDEF. A shorter head gives a shorter ID.
QString fileIdOf(QByteArrayView head) {
  const QString hex = QString::fromLatin1(head.first(std::min<qsizetype>(8, head.size())).toByteArray().toHex()).toUpper();
  QStringList groups;
  for (qsizetype i = 0; i < hex.size(); i += 4) groups << hex.mid(i, 4);
  return groups.join(QLatin1Char('-'));
}

// Turns the text of fileIdOf back into its eight bytes. Dashes and spaces may stand anywhere or be
// left out, and either case is accepted.
std::optional<QByteArray> parseFileId(const QString& text) {
  QString t = text;
  t.remove(QLatin1Char('-')).remove(QLatin1Char(' '));
  static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{16}$"));
  if (!hex.match(t).hasMatch()) return std::nullopt;
  return QByteArray::fromHex(t.toLatin1());
}

}  // namespace records
