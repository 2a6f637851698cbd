#pragma once
// The plant database's state in words, for the status line and its tooltip.
#include "app/sharedstatusline.h"
#include "base/storestate.h"

namespace app {

// "plant database: up to date", "plant database: 412 records waiting since
// 10:20 (cannot connect: ...)"; no text while uploading is off. The tooltip
// gives the server, the last upload, what waits since when, the problem
// since when and a line the database holds in another version. Times of
// another day than `nowLocalMs` carry their date.
StatusItem storeStatusItem(const StoreState& s, qint64 nowLocalMs);

}  // namespace app
