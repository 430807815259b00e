/*
 * Checks how log lines are laid out for a terminal or file and for the systemd journal, how a
 * descriptor is recognised as the journal's, and how error lines are collected for a later report.
 * Two things are shared by the whole process: the time zone and the list of kept errors. Tests
 * that depend on them therefore set them up first, and the zone is put to UTC again after a
 * change.
 */
#include "log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "support/certs.h"

TEST(Log, LineHasLocalDateTimeAndOneNewline) {
  setenv("TZ", "UTC", 1);
  // Makes the C library take up the new TZ value; a local time conversion need not look at the
  // environment again by itself.
  tzset();
  std::time_t t = 1765812345;  // 2025-12-15 15:25:45 UTC
  // A newline is added only if the message does not end in one, so "two" with two newlines keeps
  // exactly those two.
  struct Case {
    const char* msg;
    const char* want;
  } cases[] = {
      {"hello", "2025/12/15 15:25:45 hello\n"},
      {"ends in newline\n", "2025/12/15 15:25:45 ends in newline\n"},
      {"", "2025/12/15 15:25:45 \n"},
      {"two\n\n", "2025/12/15 15:25:45 two\n\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatLogLine(t, c.msg), c.want);
  // Past January 2038, where a 32-bit time ends.
  EXPECT_EQ(formatLogTime(static_cast<std::time_t>(int64_t{4102444800})), "2100/01/01 00:00:00");
}

TEST(Log, UsesLocalTimeZone) {
  setenv("TZ", "JST-9", 1);  // UTC+9, POSIX form, needs no zone files
  tzset();
  EXPECT_EQ(formatLogLine(0, "x"), "1970/01/01 09:00:00 x\n");
  // The zone outlives the test, and leaving it nine hours ahead would shift local times in tests
  // that run later.
  setenv("TZ", "UTC", 1);
  tzset();
}

TEST(Log, TimeAloneIsTheLinesStamp) {
  setenv("TZ", "JST-9", 1);
  tzset();
  for (std::time_t t : {std::time_t{0}, std::time_t{1765812345}}) {
    std::string line = formatLogLine(t, "x");
    EXPECT_EQ(formatLogTime(t) + " x\n", line);
  }
  EXPECT_EQ(formatLogTime(0), "1970/01/01 09:00:00");
  setenv("TZ", "UTC", 1);
  tzset();
}

TEST(Log, JournalFormPutsThePriorityOnEveryLineAndNoTimeStamp) {
  // The digits are syslog levels: 3 error, 4 warning, 6 info. A final newline ends its line and
  // opens no new one, but a second newline makes an empty line that gets its own prefix.
  struct Case {
    const char* msg;
    priority severity;
    const char* want;
  } cases[] = {
      {"Bad response status: 403", priority::error, "<3>Bad response status: 403\n"},
      {"No flats from a page", priority::warning, "<4>No flats from a page\n"},
      {"Going to sleep for 5m0s", priority::info, "<6>Going to sleep for 5m0s\n"},
      {"ends in newline\n", priority::info, "<6>ends in newline\n"},
      {"", priority::error, "<3>\n"},
      // Each line is an entry of its own in the journal.
      {"two\nlines", priority::error, "<3>two\n<3>lines\n"},
      {"two\n\n", priority::info, "<6>two\n<6>\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatJournalText(c.msg, c.severity), c.want) << c.msg;
}

TEST(Log, JournalStreamMustNameTheDescriptorsDeviceAndInode) {
  testsupport::TempDir dir;
  const std::string path = dir.path() + "/err";
  // An ordinary file will do, as the test compares only device and inode numbers.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  struct stat st {};
  ASSERT_EQ(fstat(fd, &st), 0);
  const std::string dev = std::to_string(st.st_dev);
  const std::string ino = std::to_string(st.st_ino);
  const std::string otherIno = std::to_string(st.st_ino + 1);
  const std::string otherDev = std::to_string(st.st_dev + 1);
  // The value must be two plain decimal numbers joined by a colon, both equal to what fstat gives.
  // Signs, blanks, a hex prefix or a third part are refused even where the numbers would fit.
  struct Case {
    std::string value;
    bool want;
  } cases[] = {
      {dev + ":" + ino, true},
      {dev + ":" + otherIno, false},
      {otherDev + ":" + ino, false},
      {"", false},
      {":", false},
      {dev, false},
      {dev + ":", false},
      {":" + ino, false},
      {"+" + dev + ":" + ino, false},
      {dev + ":" + ino + " ", false},
      {dev + ":" + ino + ":0", false},
      {dev + ":-" + ino, false},
      {"0x" + dev + ":" + ino, false},
  };
  for (const Case& c : cases) EXPECT_EQ(isJournalStream(c.value.c_str(), fd), c.want) << c.value;
  EXPECT_FALSE(isJournalStream(nullptr, fd));
  // A closed descriptor is nobody's journal.
  close(fd);
  EXPECT_FALSE(isJournalStream((dev + ":" + ino).c_str(), fd));
}

TEST(Log, ErrorLinesAreKeptUntilTaken) {
  // Throws away errors that earlier tests in the same process may have logged.
  takeErrorLines();
  logLine("a page came", priority::info);
  logLine("a page went blind", priority::warning);
  EXPECT_EQ(takeErrorLines().Count, 0);

  for (int i = 1; i <= 7; i++) logLine("failure " + std::to_string(i), priority::error);
  loggedErrors got = takeErrorLines();
  // All seven errors are counted, but only the text of the first five is kept.
  EXPECT_EQ(got.Count, 7);
  EXPECT_EQ(got.First, (std::vector<std::string>{"failure 1", "failure 2", "failure 3", "failure 4",
                                                 "failure 5"}));
  // Taken once: the next count starts from nothing.
  logLine("failure 8", priority::error);
  got = takeErrorLines();
  EXPECT_EQ(got.Count, 1);
  EXPECT_EQ(got.First, std::vector<std::string>{"failure 8"});
}
