// No password byte crosses a connection the rule refuses. A server of the
// test's own asks every client over TCP for its password in clear, and a
// relay in front of it keeps every byte the client sends; the connection
// names the server as another machine's, through a string, the PG*
// variables or a service file's entry.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "support/pgtest.h"
#include "support/tcprelay.h"

namespace {

// Sets environment variables for a scope, and puts them back after it.
class Environment {
 public:
  explicit Environment(const std::vector<std::pair<const char*, QByteArray>>& set) {
    for (const auto& [name, value] : set) {
      kept_.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
      qputenv(name, value);
    }
  }
  ~Environment() {
    for (const auto& [name, value] : kept_)
      if (value) qputenv(name, *value);
      else qunsetenv(name);
  }

 private:
  std::vector<std::pair<const char*, std::optional<QByteArray>>> kept_;
};

struct Case {
  const char* name;
  const char* conninfo;  // @PORT@ the relay, @NAME@ the server's TLS name, @LOGIN@ role, database and password file
  std::vector<std::pair<const char*, const char*>> env;
  const char* service;  // the entry [plant] of a service file, or null
  const char* says;     // in the reason it is refused; "" when it connects
};

TEST(Credentials, NoPasswordByteCrossesAConnectionTheRuleRefuses) {
  REQUIRE_PG(cluster);
  PrivateCluster own(*cluster);
  ASSERT_TRUE(own.cluster) << "a private cluster could not be started";
  TestDatabase db(*own.cluster);
  ASSERT_TRUE(db.ready()) << db.error().toStdString();
  const QString role = db.addStation(QStringLiteral("R-1"));
  ASSERT_FALSE(role.isEmpty()) << db.error().toStdString();
  // Every TCP client is asked for its password in clear.
  ASSERT_TRUE(QFile::remove(own.cluster->f["dir"] + QStringLiteral("/data/pg_hba.conf")));
  QFile hba(own.cluster->f["dir"] + QStringLiteral("/data/pg_hba.conf"));
  ASSERT_TRUE(hba.open(QIODevice::WriteOnly));
  hba.write("local all all scram-sha-256\nhostssl all all 127.0.0.1/32 password\nhost all all 127.0.0.1/32 password\n");
  hba.close();
  {
    auto admin = db.admin();
    ASSERT_TRUE(admin);
    store::Failure why;
    ASSERT_TRUE(admin->exec("SELECT pg_reload_conf()", why)) << why.message.toStdString();
  }
  const QByteArray password = "pw-" + role.toUtf8();
  QTemporaryDir dir;

  const Case cases[] = {
      {"a string without TLS", "host=@NAME@ hostaddr=127.0.0.1 port=@PORT@ @LOGIN@ sslmode=disable", {}, nullptr,
       "sslmode=verify-full"},
      {"a string with TLS unverified", "host=@NAME@ hostaddr=127.0.0.1 port=@PORT@ @LOGIN@ sslmode=require", {},
       nullptr, "sslmode=verify-full"},
      {"a host list with another machine in it",
       "host=127.0.0.1,@NAME@ hostaddr=127.0.0.1,127.0.0.1 port=@PORT@,@PORT@ @LOGIN@ sslmode=disable", {}, nullptr,
       "sslmode=verify-full"},
      {"the variables", "port=@PORT@ @LOGIN@", {{"PGHOST", "@NAME@"}, {"PGHOSTADDR", "127.0.0.1"}, {"PGSSLMODE", "disable"}},
       nullptr, "sslmode=verify-full"},
      {"the variables, TLS if offered", "port=@PORT@ @LOGIN@", {{"PGHOST", "@NAME@"}, {"PGHOSTADDR", "127.0.0.1"}},
       nullptr, "sslmode=verify-full"},
      {"a service named in the string", "service=plant @LOGIN@", {},
       "host=@NAME@\nhostaddr=127.0.0.1\nport=@PORT@\nsslmode=disable\n", "sslmode=verify-full"},
      {"a service named by PGSERVICE", "@LOGIN@", {{"PGSERVICE", "plant"}},
       "host=@NAME@\nhostaddr=127.0.0.1\nport=@PORT@\nsslmode=require\n", "sslmode=verify-full"},
      // Verified TLS to the named server: libpq refuses to answer the request
      // for a password in clear, because the exchange cannot be bound to TLS.
      {"verified TLS, a password asked in clear", "host=@NAME@ hostaddr=127.0.0.1 port=@PORT@ @LOGIN@ sslmode=verify-full sslrootcert=@ROOT@",
       {}, nullptr, "channel binding"},
      // This machine may go without: the relay sees the password, which
      // shows that it would have seen it above.
      {"this machine", "host=127.0.0.1 port=@PORT@ @LOGIN@ sslmode=disable", {}, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TcpRelay relay(own.cluster->f["port"].toInt());
    auto fill = [&](QByteArray text) {
      return text.replace("@PORT@", QByteArray::number(relay.port()))
          .replace("@NAME@", own.cluster->f["tlsname"].toUtf8())
          .replace("@ROOT@", own.cluster->f["sslrootcert"].toUtf8())
          .replace("@LOGIN@", "user=" + role.toUtf8() + " dbname=" + db.name().toUtf8() + " passfile=" +
                                  db.passfile().toUtf8());
    };
    std::vector<std::pair<const char*, QByteArray>> env;
    for (const auto& [name, value] : c.env) env.emplace_back(name, fill(value));
    const QString serviceFile = dir.filePath(QStringLiteral("pg_service.conf"));
    if (c.service) {
      QFile f(serviceFile);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write("# the plant's server\n[plant]\n" + fill(c.service) + "[other]\nhost=/tmp\n");
      f.close();
      env.emplace_back("PGSERVICEFILE", QFile::encodeName(serviceFile));
    }
    const Environment scope(env);
    store::Failure why;
    const auto conn = store::Connection::open(fill(c.conninfo), 10000, why);
    const std::string sent = relay.fromClients();
    if (!*c.says) {
      EXPECT_TRUE(conn) << why.message.toStdString();
      EXPECT_NE(sent.find(password.toStdString()), std::string::npos) << "the relay saw no password";
      continue;
    }
    EXPECT_FALSE(conn);
    EXPECT_TRUE(why.message.contains(QString::fromLatin1(c.says))) << why.message.toStdString();
    EXPECT_EQ(sent.find(password.toStdString()), std::string::npos) << "the password crossed";
    if (QByteArray(c.says) == "sslmode=verify-full") {
      EXPECT_EQ(relay.accepted(), 0) << "refused, yet connected";
    }
  }
}

}  // namespace
