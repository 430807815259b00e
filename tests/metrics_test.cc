#include "metrics.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/certs.h"
#include "support/process.h"

namespace {

// A cycle of three pages: one with a password and one whose address holds
// a double quote, a backslash and a line feed (which the command line can
// carry), and a second address of the first one's masked form.
metricsSnapshot fixture() {
  metricsSnapshot m;
  m.LastCycle = 1767225600;
  m.LastGoodCycle = 1767225300;
  m.CycleSeconds = 2.5004;
  m.Pages = {
      {"https://ann:s3cret@listings.test/search?area=north", 1, 12, 1767225599, 0},
      {"http://listings.test/a\"b\\c\nd", 1, 0, 0, 4},
      {"https://ann:hunter2@listings.test/search?area=north", 2, 3, 1767225598, 0},
  };
  m.Totals = {7, 2, 3, 1, 4, 5};
  return m;
}

TEST(Metrics, TextOfACycle) {
  // The second page's label: \" for the double quote, \\ for the
  // backslash, \n for the line feed.
  const std::string want =
      R"(# HELP vandrel_last_cycle_timestamp_seconds When the last cycle ended, in Unix seconds.
# TYPE vandrel_last_cycle_timestamp_seconds gauge
vandrel_last_cycle_timestamp_seconds 1767225600
# HELP vandrel_last_good_cycle_timestamp_seconds When the last good cycle ended, in Unix seconds (0: none yet): no page's streak at -alert-after, no message left unsent, the chat open to the bot, the state file written.
# TYPE vandrel_last_good_cycle_timestamp_seconds gauge
vandrel_last_good_cycle_timestamp_seconds 1767225300
# HELP vandrel_cycle_duration_seconds How long the last cycle took, in seconds.
# TYPE vandrel_cycle_duration_seconds gauge
vandrel_cycle_duration_seconds 2.500
# HELP vandrel_page_flats Flats the page listed in the last cycle.
# TYPE vandrel_page_flats gauge
vandrel_page_flats{url="https://ann:***@listings.test/search?area=north"} 12
vandrel_page_flats{url="http://listings.test/a\"b\\c\nd"} 0
vandrel_page_flats{url="https://ann:***@listings.test/search?area=north",rank="2"} 3
# HELP vandrel_page_last_listed_timestamp_seconds When the page last listed flats, in Unix seconds (0: not since the process started).
# TYPE vandrel_page_last_listed_timestamp_seconds gauge
vandrel_page_last_listed_timestamp_seconds{url="https://ann:***@listings.test/search?area=north"} 1767225599
vandrel_page_last_listed_timestamp_seconds{url="http://listings.test/a\"b\\c\nd"} 0
vandrel_page_last_listed_timestamp_seconds{url="https://ann:***@listings.test/search?area=north",rank="2"} 1767225598
# HELP vandrel_page_cycles_without_flats Cycles in a row in which the page gave no flats: its health streak.
# TYPE vandrel_page_cycles_without_flats gauge
vandrel_page_cycles_without_flats{url="https://ann:***@listings.test/search?area=north"} 0
vandrel_page_cycles_without_flats{url="http://listings.test/a\"b\\c\nd"} 4
vandrel_page_cycles_without_flats{url="https://ann:***@listings.test/search?area=north",rank="2"} 0
# HELP vandrel_flats_announced_total Flats accepted into the sent list since the process started.
# TYPE vandrel_flats_announced_total counter
vandrel_flats_announced_total 7
# HELP vandrel_messages_refused_total Messages the Bot API did not take since the process started.
# TYPE vandrel_messages_refused_total counter
vandrel_messages_refused_total 2
# HELP vandrel_page_failures_total Pages that gave no flats through a fault since the process started, by kind: a status other than 200, a failed transfer, a page that did not parse, a page held back.
# TYPE vandrel_page_failures_total counter
vandrel_page_failures_total{kind="status"} 3
vandrel_page_failures_total{kind="transfer"} 1
vandrel_page_failures_total{kind="parse"} 4
vandrel_page_failures_total{kind="held_back"} 5
)";
  const std::string got = formatMetrics(fixture());
  EXPECT_EQ(got, want);
  EXPECT_EQ(got.find("s3cret"), std::string::npos);
  EXPECT_EQ(got.find("hunter2"), std::string::npos);
}

TEST(Metrics, LabelValuesAreEscaped) {
  struct Case {
    std::string value, want;
  } cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"a\"b", "a\\\"b"},
      {"a\\b", "a\\\\b"},
      {"a\nb", "a\\nb"},
      {"\\n", "\\\\n"},
      {"\"\\\n", "\\\"\\\\\\n"},
      // Other control bytes and UTF-8 pass; a byte of no valid sequence is U+FFFD.
      {"tab\there", "tab\there"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b"},
  };
  for (const Case& c : cases) EXPECT_EQ(escapeLabelValue(c.value), c.want) << c.value;
}

TEST(Metrics, DurationIsNeverNegativeAndPagesMayBeNone) {
  metricsSnapshot m;
  m.CycleSeconds = -3;
  const std::string text = formatMetrics(m);
  EXPECT_NE(text.find("\nvandrel_cycle_duration_seconds 0.000\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("vandrel_page_flats{"), std::string::npos);
  EXPECT_NE(text.find("\nvandrel_last_good_cycle_timestamp_seconds 0\n"), std::string::npos);
}

TEST(Metrics, FileIsReplacedWithModeForOtherReaders) {
  testsupport::TempDir dir;
  const std::string path = dir.path() + "/vandrel.prom";
  const mode_t old = umask(077);
  Result<void> first = writeMetrics(fixture(), path);
  metricsSnapshot later = fixture();
  later.Totals.Announced = 8;
  Result<void> second = writeMetrics(later, path);
  umask(old);
  ASSERT_TRUE(first) << first.error().Text;
  ASSERT_TRUE(second) << second.error().Text;
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(testsupport::readFile(path), formatMetrics(later));
  EXPECT_EQ(testsupport::entries(dir.path()), std::vector<std::string>{"vandrel.prom"});

  Result<void> missing = writeMetrics(fixture(), dir.path() + "/no/vandrel.prom");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text,
            "open " + dir.path() + "/no/vandrel.prom: no such file or directory");
}

}  // namespace
