// A page health record as the health tests start from it: an address with
// its key, and a streak of cycles without flats.
#pragma once

#include <cstdint>
#include <string>

#include "healthfile.h"

namespace testsupport {

inline pageHealth healthRecord(const std::string& url, int64_t cycles = 0, int64_t since = 0,
                               const std::string& last = "") {
  pageHealth r;
  r.URL = url;
  r.Key = healthKeys({url})[0];
  r.Rank = 1;
  r.Cycles = cycles;
  r.Since = since;
  r.Last = last;
  return r;
}

}  // namespace testsupport
