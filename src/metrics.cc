/*
 * Turns a snapshot of counters and page states into one text and hands it to the file replacement.
 * The text grows in a single string: each series gets its heading once, then its samples, one per
 * page or kind where it has labels. Label values are masked and escaped before they reach the
 * sample writer, which adds them unchanged. Nothing is kept between calls, so the counts must come
 * complete in the snapshot.
 */
#include "metrics.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "file.h"
#include "healthfile.h"
#include "json.h"

namespace {

// The # HELP and # TYPE lines of a series.
void head(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
  out.append("# HELP ").append(name).append(" ").append(help).append("\n");
  out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

// `labels` goes between the braces as it is, so the caller must have quoted and escaped it; when
// it is empty the braces are left out too.
void sample(std::string& out, std::string_view name, std::string_view labels, int64_t value) {
  out.append(name);
  if (!labels.empty()) out.append("{").append(labels).append("}");
  out.append(" ").append(std::to_string(value)).append("\n");
}

// Seconds with three decimals; never negative.
std::string seconds(double value) {
  // Written as a negated test so that NaN, which compares false with everything, becomes 0 as
  // negative values do.
  if (!(value > 0)) value = 0;
  char buf[64];
  // to_chars ignores the locale, so the decimal mark is always a point: 12.3456 gives "12.346". A
  // number too long for the buffer yields "0".
  auto [end, err] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 3);
  if (err != std::errc()) return "0";
  return std::string(buf, end);
}

// Masking comes before escaping, so the password never enters the label. Rank 1 adds no label; a
// second address with the same masked form gets `,rank="2"`, without which both would write the
// same series twice.
std::string pageLabels(const pageMetrics& page) {
  std::string labels = "url=\"" + escapeLabelValue(shownAddress(page.URL)) + "\"";
  if (page.Rank > 1) labels += ",rank=\"" + std::to_string(page.Rank) + "\"";
  return labels;
}

}  // namespace

std::string escapeLabelValue(std::string_view value) {
  std::string out;
  // Going byte by byte is enough: in valid UTF-8 no byte of a multi-byte character equals one of
  // the three escaped here.
  for (char c : asValidUtf8(value)) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out;
}

std::string formatMetrics(const metricsSnapshot& m) {
  std::string out;
  head(out, "vandrel_last_cycle_timestamp_seconds", "gauge",
       "When the last cycle ended, in Unix seconds.");
  sample(out, "vandrel_last_cycle_timestamp_seconds", "", m.LastCycle);
  head(out, "vandrel_last_good_cycle_timestamp_seconds", "gauge",
       "When the last good cycle ended, in Unix seconds (0: none yet): no page's streak at "
       "-alert-after, no message left unsent, the chat open to the bot, the state file written.");
  sample(out, "vandrel_last_good_cycle_timestamp_seconds", "", m.LastGoodCycle);
  head(out, "vandrel_cycle_duration_seconds", "gauge", "How long the last cycle took, in seconds.");
  out.append("vandrel_cycle_duration_seconds ").append(seconds(m.CycleSeconds)).append("\n");

  head(out, "vandrel_page_flats", "gauge", "Flats the page listed in the last cycle.");
  // Each page series has its own loop over the pages, which keeps its samples together under their
  // heading; with no pages only the heading is written.
  for (const pageMetrics& p : m.Pages) sample(out, "vandrel_page_flats", pageLabels(p), p.Flats);
  head(out, "vandrel_page_last_listed_timestamp_seconds", "gauge",
       "When the page last listed flats, in Unix seconds (0: not since the process started).");
  for (const pageMetrics& p : m.Pages) {
    sample(out, "vandrel_page_last_listed_timestamp_seconds", pageLabels(p), p.LastListed);
  }
  head(out, "vandrel_page_cycles_without_flats", "gauge",
       "Cycles in a row in which the page gave no flats: its health streak.");
  for (const pageMetrics& p : m.Pages) {
    sample(out, "vandrel_page_cycles_without_flats", pageLabels(p), p.CyclesWithoutFlats);
  }

  head(out, "vandrel_flats_announced_total", "counter",
       "Flats accepted into the sent list since the process started.");
  sample(out, "vandrel_flats_announced_total", "", m.Totals.Announced);
  head(out, "vandrel_messages_refused_total", "counter",
       "Messages the Bot API did not take since the process started.");
  sample(out, "vandrel_messages_refused_total", "", m.Totals.Refused);
  head(out, "vandrel_page_failures_total", "counter",
       "Pages that gave no flats through a fault since the process started, by kind: a status "
       "other than 200, a failed transfer, a page that did not parse, a page held back.");
  // The four kinds share one heading and are written even at zero, so each series exists before
  // its first failure.
  sample(out, "vandrel_page_failures_total", "kind=\"status\"", m.Totals.BadStatus);
  sample(out, "vandrel_page_failures_total", "kind=\"transfer\"", m.Totals.Transfer);
  sample(out, "vandrel_page_failures_total", "kind=\"parse\"", m.Totals.Unparsed);
  sample(out, "vandrel_page_failures_total", "kind=\"held_back\"", m.Totals.HeldBack);
  return out;
}

Result<void> writeMetrics(const metricsSnapshot& metrics, const std::string& path) {
  return replaceFileWithMode(path, formatMetrics(metrics), 0644);
}
