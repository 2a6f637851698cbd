#pragma once
// The plant database's command-line modes: --store-init,
// --store-add-station, --store-export and --store-status. Like the other
// modes they need no display; results go to standard output, errors to
// standard error. They connect with libpq's environment (PGHOST, PGPORT,
// PGUSER, PGDATABASE, PGSERVICE, ...) or with --connection STRING, under the
// same rules as a station (no password in the string; another machine only
// over TLS with sslmode=verify-full).
#include <QString>
#include <QStringList>
#include <cstdio>
#include <optional>

namespace storecli {

// The exit status of a plant-database mode, or none when `args` (without the
// program's name) name none.
std::optional<int> run(const QStringList& args, std::FILE* out, std::FILE* err);

// The lines --help adds for these modes.
QString usageText();

}  // namespace storecli
