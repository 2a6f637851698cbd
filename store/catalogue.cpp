/*
 * Lists stations and their files, judges files and fetches their bytes from the plant database.
 * Each call opens its own connection, so calls share only the summaries, which a mutex guards.
 * files() pairs the rows with what is already known of them, and judge() works the summaries out
 * with this machine's keys. An empty optional means failure, with the reason in why.
 */
#include "store/catalogue.h"

#include <mutex>
#include <utility>

#include "records/keys.h"

namespace store {

namespace {

// A connection of its own for each call.
class PlantCatalogue : public Catalogue {
 public:
  explicit PlantCatalogue(QByteArray connection) : connection_(std::move(connection)) {}

  std::optional<std::vector<StationRow>> stations(Failure& why) override {
    std::optional<Connection> c = connect(why);
    return c ? listStations(*c, why) : std::nullopt;
  }

  std::optional<std::vector<ListedFile>> files(const QString& recorder, Failure& why) override {
    std::optional<Connection> c = connect(why);
    std::optional<std::vector<FileRow>> rows;
    if (c) rows = listFiles(*c, recorder, why);
    if (!rows) return std::nullopt;
    // Taken only after the database has answered, so a slow listing does not hold up other
    // callers.
    const std::lock_guard lock(summariesMutex_);
    return listed(*rows, summaries_.known(*rows));
  }

  std::optional<std::vector<ListedFile>> judge(std::vector<ListedFile> files, Failure& why) override {
    std::optional<Connection> c = connect(why);
    if (!c) return std::nullopt;
    std::vector<FileRow> rows;
    // Only the rows are kept; the summaries that came in are replaced by new ones.
    for (ListedFile& f : files) rows.push_back(std::move(f.row));
    // Verified here, with this machine's keys as its key folder has them now.
    const records::VerifyKeys keys = records::loadVerifyKeys(records::defaultKeyFolder());
    records::ReadingOptions options;
    options.ownKey = keys.own;
    options.trusted = keys.trusted;
    // Held for the whole of the judging, so a second judge() waits here, as does files() at its
    // own lock.
    const std::lock_guard lock(summariesMutex_);
    const std::optional<std::vector<FileSummary>> summaries = summaries_.of(*c, rows, options, why);
    if (!summaries) return std::nullopt;
    return listed(rows, *summaries);
  }

  std::optional<FileBytes> fetch(const FileRow& file, Failure& why) override {
    std::optional<Connection> c = connect(why);
    return c ? fetchFile(*c, file.id, why) : std::nullopt;
  }

 private:
  // Pairs by position: summaries must be in the order of rows and no shorter.
  static std::vector<ListedFile> listed(const std::vector<FileRow>& rows, const std::vector<FileSummary>& summaries) {
    std::vector<ListedFile> out;
    for (std::size_t i = 0; i < rows.size(); ++i) out.push_back({rows[i], summaries[i]});
    return out;
  }
  std::optional<Connection> connect(Failure& why) const { return Connection::open(connection_, kTimeoutMs, why); }

  static constexpr int kTimeoutMs = 15000;
  QByteArray connection_;
  std::mutex summariesMutex_;
  FileSummaries summaries_;  // a file is judged again only when it grew
};

}  // namespace

// Checks only the string and does not connect, so an unreachable server shows at the first call.
// On a null return, error says why.
std::unique_ptr<Catalogue> openCatalogue(const QByteArray& connection, QString& error) {
  error = checkConnectionString(connection);
  if (!error.isEmpty()) return nullptr;
  return std::make_unique<PlantCatalogue>(connection);
}

}  // namespace store
