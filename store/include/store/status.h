#pragma once
// The uploader's state in words: the one text the main window's status line
// and its tooltip show, and UploaderState::text() gives.
#include <QString>

#include "base/storestate.h"
#include "store/uploader.h"

namespace store {

// The uploader's own report as the status line takes it, with the latest
// line the database holds in another version ("" for none).
StoreState stateOf(const UploaderState& s, const QString& conflict);

struct StatusText {
  QString text;     // "" while uploading is off and calvor.store is fine
  QString toolTip;  // the detail
};
// "plant database: up to date", "plant database: 412 records waiting since
// 10:20 (cannot connect: ...)"; no text while uploading is off. The tooltip
// gives the server, the last upload, what waits since when, the problem
// since when and a line the database holds in another version. Times of
// another day than `nowLocalMs` (Clock::localMs) carry their date.
StatusText statusText(const StoreState& s, qint64 nowLocalMs);

}  // namespace store
