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

// A record's identity is its shown address and its rank among the
// addresses of that shown form: nothing in it comes from a password.
TEST(HealthFile, KeysTellAddressesApartWithoutThePassword) {
  const std::string right = "http://u:right@127.0.0.1:1/a";
  const std::string wrong = "http://u:wrong@127.0.0.1:1/a";
  const std::vector<std::string> addresses = {right, "http://127.0.0.1:1/caf\xe9", wrong,
                                              "http://127.0.0.1:1/caf\xc3\xa9", right};
  const std::vector<std::string> keys = healthKeys(addresses);
  ASSERT_EQ(keys.size(), addresses.size());
  EXPECT_EQ(keys[0], healthKey("http://u:***@127.0.0.1:1/a", 1));
  EXPECT_EQ(keys[2], healthKey("http://u:***@127.0.0.1:1/a", 2));
  EXPECT_EQ(keys[4], keys[0]);  // the same address twice
  for (size_t i = 0; i < keys.size(); i++) {
    for (size_t j = 0; j < keys.size(); j++) {
      EXPECT_EQ(keys[i] == keys[j], addresses[i] == addresses[j]) << i << " / " << j;
    }
    EXPECT_EQ(keys[i].find("right"), std::string::npos);
    EXPECT_EQ(keys[i].find("wrong"), std::string::npos);
  }
  // What older versions keyed by: the digest of the address as given.
  EXPECT_EQ(legacyHealthKey(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(legacyHealthKey("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// A file of the version that keyed records by the digest of their address
// is matched through it; the file written next holds no digest.
TEST(HealthFile, RecordsKeyedByTheDigestAreMatchedAndRewrittenWithout) {
  testsupport::TempDir dir;
  const std::string path = dir.path() + "/sent.json.health";
  const std::string right = "http://u:right@127.0.0.1:1/s";
  const std::string wrong = "http://u:wrong@127.0.0.1:1/s";
  auto old = [](const std::string& url, int cycles) {
    return R"({"url":"http://u:***@127.0.0.1:1/s","key":")" + legacyHealthKey(url) +
           R"(","cycles":)" + std::to_string(cycles) +
           R"(,"since":1767225600,"last":"x","alert":"","message":"","recovery":""})";
  };
  testsupport::writeFile(path, "[" + old(wrong, 2) + "," + old(right, 1) + "," +
                                   old("http://u:gone@127.0.0.1:1/s", 9) + "]");
  const std::vector<std::string> addresses = {right, wrong};
  Result<loadedHealth> r = readHealth(path, addresses);
  ASSERT_TRUE(r.has_value()) << r.error().Text;
  EXPECT_EQ(r->Note, "");
  const std::vector<std::string> keys = healthKeys(addresses);
  std::vector<int64_t> cycles;
  for (const std::string& key : keys) {
    int64_t n = 0;
    for (const pageHealth& h : r->Records) {
      if (h.Key == key) n = h.Cycles;
    }
    cycles.push_back(n);
  }
  EXPECT_EQ(cycles, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(r->Records.size(), 2u);
}

TEST(HealthFile, EncodingRoundTrip) {
  std::vector<pageHealth> records = {healthRecord(kURL, 7, kStart, "Get \"x\": \"quoted\" <b>"),
                                     healthRecord("http://127.0.0.1:1/b")};
  records[0].Alert = alertState::owed;
  records[0].Message = "No flats ...";
  records[0].Recovery = "Flats found again on x";
  records[1].HoldUntil = kStart + 3600;
  records[1].Refusals = 3;
  records[1].HoldReason = "back-off after 3 refusals";
  std::string text = encodeHealth(records);
  EXPECT_EQ(
      text,
      R"([{"url":"http://127.0.0.1:1/a","key":"","rank":1,"cycles":7,"since":1767225600,)"
      R"("last":"Get \"x\": \"quoted\" \u003cb\u003e","alert":"owed","message":"No flats ...",)"
      R"("recovery":"Flats found again on x","hold":0,"refusals":0,"held":""},)"
      R"({"url":"http://127.0.0.1:1/b","key":"","rank":1,"cycles":0,"since":0,"last":"",)"
      R"("alert":"","message":"","recovery":"","hold":1767229200,"refusals":3,)"
      R"("held":"back-off after 3 refusals"}])");
  Result<std::vector<pageHealth>> back = decodeHealth(text);
  ASSERT_TRUE(back.has_value()) << back.error().Text;
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ(encodeHealth(*back), text);
  EXPECT_EQ((*back)[0].Alert, alertState::owed);
  EXPECT_EQ((*back)[0].Last, records[0].Last);
  EXPECT_EQ((*back)[1].Alert, alertState::none);
  EXPECT_EQ((*back)[1].Key, records[1].Key);
  EXPECT_EQ((*back)[1].HoldUntil, kStart + 3600);
  EXPECT_EQ((*back)[1].HoldReason, "back-off after 3 refusals");
}

TEST(HealthFile, DamagedContent) {
  struct Case {
    std::string content;
    std::string error;
  } cases[] = {
      {"[{\"url\":\"a\",", "unexpected end of JSON input"},
      {R"([{"url":"a","cycles":"7"}])", "cannot unmarshal string into field cycles"},
      {R"([{"url":"a","cycles":-1}])", "Invalid health: negative count or time"},
      {R"([{"url":"a","hold":-1}])", "Invalid health: negative count or time"},
      {R"([{"url":"a","hold":9223372036854775807}])", "Invalid health: time out of range"},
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
  for (const std::string& key : healthKeys(addresses)) {
    int64_t n = 0;
    for (const pageHealth& h : r->Records) {
      if (h.Key == key) n = h.Cycles;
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
