// The metrics file, -metrics: what the last cycle and the process so far
// did, in the Prometheus text exposition format, for node-exporter's
// textfile collector. Each series has its # HELP and # TYPE lines; no
// sample carries a time stamp; times are Unix seconds.
//
//   vandrel_last_cycle_timestamp_seconds         when the last cycle ended
//   vandrel_last_good_cycle_timestamp_seconds    when the last good one ended (0: none yet)
//   vandrel_cycle_duration_seconds               how long the last cycle took
//   vandrel_page_flats{url}                      flats the page listed in the last cycle
//   vandrel_page_last_listed_timestamp_seconds{url}
//                                                when it last listed flats (0: not since
//                                                the process started)
//   vandrel_page_cycles_without_flats{url}       its page health streak
//   vandrel_flats_announced_total                flats accepted into the sent list
//   vandrel_messages_refused_total               messages the Bot API did not take
//   vandrel_page_failures_total{kind}            pages that failed, by kind: status,
//                                                transfer, parse, held_back
//
// The counters cover the life of the process (with -once, the one run).
// The label url is the address with its password masked (shownAddress,
// healthfile.h); a second address of the same masked form gets the label
// rank="2", and so on, as the health file tells them apart.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

// What the file says of one listing address of the command line.
struct pageMetrics {
  std::string URL;         // as given: its password is masked when written
  int64_t Rank = 1;        // among the addresses of the same masked form, from 1
  int64_t Flats = 0;       // flats it listed in the last cycle (0 when it failed or was held back)
  int64_t LastListed = 0;  // when it last listed flats; 0: not in this process
  int64_t CyclesWithoutFlats = 0;  // its health streak
};

// The counters, over the life of the process.
struct metricsTotals {
  int64_t Announced = 0;  // flats accepted into the sent list
  int64_t Refused = 0;    // messages the Bot API did not take
  // Pages that failed: answered with a status other than 200, failed in
  // the transfer, did not parse; and pages held back, not asked for.
  int64_t BadStatus = 0;
  int64_t Transfer = 0;
  int64_t Unparsed = 0;
  int64_t HeldBack = 0;
};

// Everything the file says.
struct metricsSnapshot {
  int64_t LastCycle = 0;      // when the last cycle ended
  int64_t LastGoodCycle = 0;  // when the last good cycle ended; 0: none yet
  double CycleSeconds = 0;    // how long the last cycle took
  std::vector<pageMetrics> Pages;
  metricsTotals Totals;
};

// A label value as the format writes it between its double quotes: a
// backslash, a double quote and a line feed escaped (\\, \", \n), and each
// byte that is not part of a valid UTF-8 sequence made U+FFFD.
std::string escapeLabelValue(std::string_view value);

// The file's text: the series above, in that order, each line ended by a
// line feed. The duration is written with millisecond precision.
std::string formatMetrics(const metricsSnapshot& metrics);

// Replaces the file at `path` with the text atomically (replaceFileWithMode,
// file.h), mode 0644 whatever the umask: node-exporter reads it as another
// user. Readers see the old file or the new one, never a part.
Result<void> writeMetrics(const metricsSnapshot& metrics, const std::string& path);
