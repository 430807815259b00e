#include "healthfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "support/certs.h"
#include "support/health_record.h"
#include "support/process.h"

namespace {

using testsupport::healthRecord;

const std::string kURL = "http://127.0.0.1:1/a";
constexpr std::time_t kStart = 1767225600;  // 2026/01/01 00:00:00 UTC
const std::string kNone = "the page listed no flats";

// The key is SHA-256 in lower-case hexadecimal: known digests, and every
// byte of the address counts, a password's and one that is not UTF-8 too.
TEST(HealthFile, KeyIsTheDigestOfTheAddress) {
  EXPECT_EQ(healthKey(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(healthKey("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::string addresses[] = {"http://u:right@127.0.0.1:1/a", "http://u:wrong@127.0.0.1:1/a",
                                   "http://127.0.0.1:1/caf\xe9", "http://127.0.0.1:1/caf\xc3\xa9"};
  for (const std::string& a : addresses) {
    for (const std::string& b : addresses) {
      EXPECT_EQ(healthKey(a) == healthKey(b), a == b) << a << " / " << b;
    }
  }
}

TEST(HealthFile, EncodingRoundTrip) {
  std::vector<pageHealth> records = {healthRecord(kURL, 7, kStart, "Get \"x\": \"quoted\" <b>"),
                                     healthRecord("http://127.0.0.1:1/b")};
  records[0].Alert = alertState::owed;
  records[0].Message = "No flats ...";
  records[0].Recovery = "Flats found again on x";
  std::string text = encodeHealth(records);
  EXPECT_EQ(
      text,
      R"([{"url":"http://127.0.0.1:1/a","key":")" + healthKey(kURL) +
          R"(","cycles":7,"since":1767225600,)"
          R"("last":"Get \"x\": \"quoted\" \u003cb\u003e","alert":"owed","message":"No flats ...",)"
          R"("recovery":"Flats found again on x"},)"
          R"({"url":"http://127.0.0.1:1/b","key":")" +
          healthKey("http://127.0.0.1:1/b") +
          R"(","cycles":0,"since":0,"last":"","alert":"",)"
          R"("message":"","recovery":""}])");
  Result<std::vector<pageHealth>> back = decodeHealth(text);
  ASSERT_TRUE(back.has_value()) << back.error().Text;
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ(encodeHealth(*back), text);
  EXPECT_EQ((*back)[0].Alert, alertState::owed);
  EXPECT_EQ((*back)[0].Last, records[0].Last);
  EXPECT_EQ((*back)[1].Alert, alertState::none);
}

TEST(HealthFile, DamagedContent) {
  struct Case {
    std::string content;
    std::string error;
  } cases[] = {
      {"[{\"url\":\"a\",", "unexpected end of JSON input"},
      {R"([{"url":"a","cycles":"7"}])", "cannot unmarshal string into field cycles"},
      {R"([{"url":"a","cycles":-1}])", "Invalid health: negative count or time"},
      {R"([{"url":"a","alert":"maybe"}])", "Invalid health: unknown alert state"},
      {R"([{"url":"a","alert":"owed"}])", "Invalid health: owed alert without a text"},
      {R"({"url":"a"})", "cannot unmarshal object"},
      // A time no log line can show (and past a 32-bit time_t's end).
      {R"([{"url":"a","cycles":1,"since":9223372036854775807}])",
       "Invalid health: time out of range"},
  };
  testsupport::TempDir dir;
  const std::string path = dir.path() + "/sent.json.health";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    testsupport::writeFile(path, c.content);
    Result<loadedHealth> r = readHealth(path, {kURL});
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().Text.starts_with("read " + path + ": ")) << r.error().Text;
    EXPECT_NE(r.error().Text.find(c.error), std::string::npos) << r.error().Text;
  }
}

// A file of the version before keys: records are matched by the shown
// address where that tells the address; the rest start afresh with a note.
TEST(HealthFile, RecordsWithoutAKeyAreMatchedWhereTheyCanBe) {
  testsupport::TempDir dir;
  const std::string path = dir.path() + "/sent.json.health";
  const std::string plain = "http://127.0.0.1:1/a";
  const std::string raw = "http://127.0.0.1:1/caf\xe9";
  const std::string right = "http://u:right@127.0.0.1:1/s";
  const std::string wrong = "http://u:wrong@127.0.0.1:1/s";
  const std::string other = "http://v:pw@127.0.0.1:1/s";
  auto old = [](const std::string& url, int cycles) {
    return R"({"url":")" + url + R"(","cycles":)" + std::to_string(cycles) +
           R"(,"since":1767225600,"last":"x","alert":"","message":"","recovery":""})";
  };
  testsupport::writeFile(path, "[" + old(plain, 1) + "," + old("http://127.0.0.1:1/caf\\ufffd", 2) +
                                   "," + old("http://u:***@127.0.0.1:1/s", 3) + "," +
                                   old("http://v:***@127.0.0.1:1/s", 4) + "," +
                                   old("http://127.0.0.1:1/gone", 5) + "]");
  const std::vector<std::string> addresses = {plain, raw, right, wrong, other};
  Result<loadedHealth> r = readHealth(path, addresses);
  ASSERT_TRUE(r.has_value()) << r.error().Text;
  EXPECT_EQ(r->Note, "read " + path +
                         ": 1 record of an older version cannot be told apart from another "
                         "address's; counted afresh");
  // Every record kept holds the key of its address; the one that cannot be
  // told apart and the one no longer watched are gone.
  ASSERT_EQ(r->Records.size(), 3u);
  std::vector<int64_t> cycles;
  for (const std::string& address : addresses) {
    int64_t n = 0;
    for (const pageHealth& h : r->Records) {
      if (h.Key == healthKey(address)) n = h.Cycles;
    }
    cycles.push_back(n);
  }
  EXPECT_EQ(cycles, (std::vector<int64_t>{1, 2, 0, 0, 4}));
}

TEST(HealthFile, File) {
  testsupport::TempDir dir;
  const std::string path = healthPath(dir.path() + "/sent.json");
  EXPECT_EQ(path, dir.path() + "/sent.json.health");
  const std::vector<std::string> addresses = {kURL};

  // Missing: no records.
  Result<loadedHealth> r = readHealth(path, addresses);
  ASSERT_TRUE(r.has_value()) << r.error().Text;
  EXPECT_TRUE(r->Records.empty());

  // Written with mode 0600 whatever the umask lets through.
  mode_t old = umask(022);
  std::vector<pageHealth> records = {healthRecord(kURL, 2, kStart, kNone)};
  ASSERT_TRUE(writeHealth(records, path).has_value());
  umask(old);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  r = readHealth(path, addresses);
  ASSERT_TRUE(r.has_value()) << r.error().Text;
  EXPECT_EQ(encodeHealth(r->Records), encodeHealth(records));

  // A file its owner cannot read is replaced by one of mode 0600.
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  ASSERT_TRUE(writeHealth(records, path).has_value());
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // A symbolic link is never followed: neither read nor written through,
  // whatever it points to, and replaced.
  const std::string target = dir.path() + "/target";
  testsupport::writeFile(target, "keep");
  for (const std::string& to : {target, std::string("/dev/null"), dir.path()}) {
    SCOPED_TRACE(to);
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(symlink(to.c_str(), path.c_str()), 0);
    r = readHealth(path, addresses);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text, "open " + path + ": is a symbolic link");
    ASSERT_TRUE(writeHealth(records, path).has_value());
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
  EXPECT_EQ(testsupport::readFile(target), "keep");

  // A FIFO is neither read nor written.
  ASSERT_EQ(unlink(path.c_str()), 0);
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  r = readHealth(path, addresses);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text, "open " + path + ": not a regular file");
  Result<void> w = writeHealth(records, path);
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().Text, "open " + path + ": not a regular file");
}

}  // namespace
