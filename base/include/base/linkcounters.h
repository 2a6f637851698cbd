#pragma once
// What a protocol that counts tells about its link: in the state panel's
// tooltip during a run and in the run log's stop entry. Each request sent
// is one poll with one outcome.
#include <QtGlobal>
#include <map>

struct LinkCounters {
  qint64 polls = 0, valid = 0, timeouts = 0, crcErrors = 0, otherSlave = 0, sensorFaults = 0;
  std::map<int, qint64> exceptions;  // by code, busy (5, 6) included
  qint64 discarded = 0;              // bytes that were no part of a taken reply
  friend bool operator==(const LinkCounters&, const LinkCounters&) = default;
};
