#include "credential.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "file.h"
#include "support/certs.h"
#include "support/process.h"

namespace {

using testsupport::writeFile;

constexpr const char* kName = "telegram-bot-api-token";

std::string textOf(const Result<std::optional<std::string>>& r) {
  if (!r) return "error: " + r.error().Text;
  return *r ? "token: " + **r : "(none)";
}

// Runs fn in a forked child as the unprivileged user 65534 when the test
// runs as root, and gives back the text it returns.
std::string asAnotherUser(const std::function<std::string()>& fn) {
  return testsupport::inChild(
      [&] { return testsupport::dropPrivileges() ? fn() : std::string("cannot drop privileges"); });
}

class Credential : public ::testing::Test {
 protected:
  std::string file() const { return dir_.path() + "/" + kName; }
  std::string read() { return textOf(readCredential(dir_.path().c_str(), kName)); }

  testsupport::TempDir dir_;  // mode 0755: reachable after dropping privileges
};

// The credential rule, the same in packaging/check-settings: once one
// trailing LF or CR LF is off, one line without control characters or
// white space. Nothing left is no credential: the unit's default is one
// empty line. tests/packaging/unit_check.sh runs the same contents through
// the settings check and the program.
TEST_F(Credential, OneLineWithoutItsLineEnd) {
  const std::string refused = "error: credential telegram-bot-api-token: ";
  struct Case {
    std::string content;
    std::string want;
  } cases[] = {
      {"123:tok\n", "token: 123:tok"},
      {"123:tok\r\n", "token: 123:tok"},
      {"123:tok", "token: 123:tok"},
      {"123:t\xC3\xB6k\n", "token: 123:t\xC3\xB6k"},
      {"", "(none)"},
      {"\n", "(none)"},
      {"\r\n", "(none)"},
      {"123:tok\nsecond\n", refused + "holds more than one line"},
      {"123:tok\n\n", refused + "holds more than one line"},
      {"123:tok\r\n\r\n", refused + "holds more than one line"},
      {"123:tok\r", refused + "holds more than one line"},
      {"\n123:tok", refused + "holds more than one line"},
      {"\n123:tok\n", refused + "holds more than one line"},
      {"\n\n", refused + "holds more than one line"},
      {"123\t:tok", refused + "holds a control character"},
      {std::string("123:tok\0\n", 9), refused + "holds a control character"},
      {"123:tok\x7f", refused + "holds a control character"},
      {"\x1b[1m123:tok\n", refused + "holds a control character"},
      {" 123 tok ", refused + "holds white space"},
      {"123:tok \n", refused + "holds white space"},
      {" 123:tok\n", refused + "holds white space"},
      {" \n", refused + "holds white space"},
      {std::string(4096, 'a'), "token: " + std::string(4096, 'a')},
      {std::string(4096, 'a') + "\n", refused + "read " + file() + ": file larger than 4096 bytes"},
  };
  for (const Case& c : cases) {
    writeFile(file(), c.content);
    EXPECT_EQ(read(), c.want) << testing::PrintToString(c.content);
  }
}

TEST_F(Credential, NoDirectoryOrNoFileIsNoToken) {
  EXPECT_EQ(textOf(readCredential(nullptr, kName)), "(none)");
  EXPECT_EQ(textOf(readCredential("", kName)), "(none)");
  std::string missing = dir_.path() + "/none";
  EXPECT_EQ(textOf(readCredential(missing.c_str(), kName)), "(none)");
  EXPECT_EQ(read(), "(none)");
  writeFile(dir_.path() + "/other", "123:tok\n");
  EXPECT_EQ(read(), "(none)");
}

TEST_F(Credential, WhatIsNoRegularFileIsRefused) {
  const std::string prefix = "error: credential telegram-bot-api-token: ";
  ASSERT_EQ(mkdir(file().c_str(), 0700), 0);
  EXPECT_EQ(read(), prefix + "read " + file() + ": is a directory");
  ASSERT_EQ(rmdir(file().c_str()), 0);

  // As are a socket and a device.
  ASSERT_EQ(mkfifo(file().c_str(), 0600), 0);
  EXPECT_EQ(read(), prefix + "open " + file() + ": not a regular file");
  ASSERT_EQ(unlink(file().c_str()), 0);

  // CREDENTIALS_DIRECTORY naming a file.
  writeFile(dir_.path() + "/plain", "");
  std::string notDir = dir_.path() + "/plain";
  EXPECT_EQ(textOf(readCredential(notDir.c_str(), kName)),
            prefix + "open " + notDir + "/" + kName + ": not a directory");
}

// systemd leaves a credential owned by root, readable by the service's user
// through an ACL, where the file system has ACLs: the owner does not count.
// One the service's user cannot read is an error.
TEST_F(Credential, OnlyTheModeDecidesWhetherTheUserMayReadIt) {
  writeFile(file(), "123:tok\n");
  ASSERT_EQ(chmod(file().c_str(), 0444), 0);
  EXPECT_EQ(asAnotherUser([&] { return read(); }), "token: 123:tok");

  ASSERT_EQ(chmod(file().c_str(), 0), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(file().c_str(), 65534, 65534), 0);
  }
  EXPECT_EQ(asAnotherUser([&] { return read(); }),
            "error: credential telegram-bot-api-token: open " + file() + ": permission denied");
}

}  // namespace
