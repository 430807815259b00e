#include "sent.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/certs.h"
#include "support/process.h"

namespace {

using testsupport::entries;
using testsupport::readFile;
using testsupport::writeFile;

const std::string kFFFD = "\xEF\xBF\xBD";

class Sent : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_.path() + "/" + name; }

  testsupport::TempDir dir_;
};

TEST_F(Sent, ReadsTheFileFormat) {
  struct Case {
    std::string content;
    std::vector<flat> want;
  } cases[] = {
      {"null", {}},
      {" \t\r\nnull\n", {}},
      {"[]", {}},
      {"\n[ ]\n", {}},
      {R"([{"id":7,"price":"a\u003cb"},{"id":101,"price":"£950"}])", {{7, "a<b"}, {101, "£950"}}},
      {R"([{"ID":1,"PRICE":"a"},{"Id":2,"pRiCe":"b"}])", {{1, "a"}, {2, "b"}}},
      {R"([{"id":1,"price":"x","extra":{"a":[1,{"b":null}]},"more":[true,false,"s",1.5e3],"n":null}])",
       {{1, "x"}}},
      {R"([{"price":"p"},{"id":3}])", {{0, "p"}, {3, ""}}},
      {R"([{"id":null,"price":"b"},{"id":1,"price":null}])", {{0, "b"}, {1, ""}}},
      {R"([{"id":1,"ID":2,"price":"a","Price":"b"}])", {{2, "b"}}},
      {R"([{"Id":5,"id":4}])", {{4, ""}}},
      {R"([null,{"id":1}])", {{0, ""}, {1, ""}}},
      {R"([{"id":1},{"id":1},{"id":2}])", {{1, ""}, {1, ""}, {2, ""}}},
      {R"([{"id":-9223372036854775808},{"id":9223372036854775807}])",
       {{std::numeric_limits<int64_t>::min(), ""}, {std::numeric_limits<int64_t>::max(), ""}}},
      {"[{\"id\":1,\"price\":\"\xFF\xFE\"},{\"id\":2,\"price\":\"\\ud800\"}]",
       {{1, kFFFD + kFFFD}, {2, kFFFD}}},
  };
  for (const Case& c : cases) {
    writeFile(path("sent.json"), c.content);
    auto got = readSent(path("sent.json"));
    ASSERT_TRUE(got) << c.content << ": " << got.error().Text;
    EXPECT_EQ(got->flats(), c.want) << c.content;
  }
}

TEST_F(Sent, RejectsBadContent) {
  struct Case {
    std::string content;
    std::string error;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {" \n\t\r", "unexpected end of JSON input"},
      {R"([{"id":1})", "unexpected end of JSON input"},
      {"\xEF\xBB\xBF[]", "invalid character '\\xef' looking for beginning of value at offset 0"},
      {"[] x", "invalid character 'x' after top-level value at offset 3"},
      {"[]\n[]", "invalid character '[' after top-level value at offset 3"},
      {R"([{"id":"1"}])", "cannot unmarshal string into field id of type int64 at offset 7"},
      {R"([{"id":5.0}])", "cannot unmarshal number 5.0 into field id of type int64 at offset 7"},
      {R"([{"id":1e3}])", "cannot unmarshal number 1e3 into field id of type int64 at offset 7"},
      {R"([{"id":9223372036854775808}])",
       "cannot unmarshal number 9223372036854775808 into field id of type int64 at offset 7"},
      {R"([{"id":true}])", "cannot unmarshal bool into field id of type int64 at offset 7"},
      {R"([{"price":1}])", "cannot unmarshal number into field price of type string at offset 10"},
      {R"([{"price":{}}])", "cannot unmarshal object into field price of type string at offset 10"},
      {"[1]", "cannot unmarshal number into array element of type object at offset 1"},
      {R"(["a"])", "cannot unmarshal string into array element of type object at offset 1"},
      {"[[]]", "cannot unmarshal array into array element of type object at offset 1"},
      {"[false]", "cannot unmarshal bool into array element of type object at offset 1"},
      {"{}", "cannot unmarshal object into value of type array at offset 0"},
      {"1", "cannot unmarshal number into value of type array at offset 0"},
      {R"("a")", "cannot unmarshal string into value of type array at offset 0"},
      {R"([{"id":2},{"id":1}])", "Invalid sent: not sorted"},
      {R"([{"id":1},{"id":3},{"id":2},{"id":4}])", "Invalid sent: not sorted"},
  };
  for (const Case& c : cases) {
    writeFile(path("sent.json"), c.content);
    auto got = readSent(path("sent.json"));
    ASSERT_FALSE(got) << c.content;
    EXPECT_EQ(got.error().Text, c.error) << c.content;
  }
}

TEST_F(Sent, MissingFileIsAnEmptyList) {
  for (std::string p : {path("none.json"), path("no-dir/none.json")}) {
    auto got = readSent(p);
    ASSERT_TRUE(got) << p << ": " << got.error().Text;
    EXPECT_TRUE(got->empty());
  }
}

// A link at the state path is refused, so that the cycle fails before
// anything is sent or written: followed, it would be read and then
// replaced by a plain file, its target left with the old list. A link to
// nothing is refused too: taken as a missing file, the first write would
// replace it the same way.
TEST_F(Sent, LinkAtThePathIsRefused) {
  writeFile(path("real.json"), R"([{"id":1,"price":"a"}])");
  ASSERT_EQ(symlink("real.json", path("s.json").c_str()), 0);
  ASSERT_EQ(symlink("none.json", path("dangling.json").c_str()), 0);
  for (std::string name : {"s.json", "dangling.json"}) {
    auto got = readSent(path(name));
    ASSERT_FALSE(got) << name;
    EXPECT_EQ(got.error().Text, "open " + path(name) + ": is a symbolic link");
    struct stat st {};
    ASSERT_EQ(lstat(path(name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << name;
  }
  EXPECT_EQ(readFile(path("real.json")), R"([{"id":1,"price":"a"}])");
  EXPECT_EQ(entries(dir_.path()),
            (std::vector<std::string>{"dangling.json", "real.json", "s.json"}));
}

// The service's state path runs through a link among its directories
// (/var/lib/vandrel to private/vandrel): read and written there as anywhere.
TEST_F(Sent, LinkAmongTheDirectoriesAboveIsFollowed) {
  ASSERT_EQ(mkdir(path("private").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(path("private/vandrel").c_str(), 0700), 0);
  ASSERT_EQ(symlink("private/vandrel", path("vandrel").c_str()), 0);
  const std::string state = path("vandrel/sent.json");
  auto empty = readSent(state);
  ASSERT_TRUE(empty) << empty.error().Text;
  EXPECT_TRUE(empty->empty());
  ASSERT_TRUE(writeSent(sortedFlats({{7, "£700"}, {9, "£900"}}), state));
  auto got = readSent(state);
  ASSERT_TRUE(got) << got.error().Text;
  EXPECT_EQ(got->flats(), (std::vector<flat>{{7, "£700"}, {9, "£900"}}));
  EXPECT_EQ(readFile(path("private/vandrel/sent.json")), encodeSent({{7, "£700"}, {9, "£900"}}));
}

// Sparse files, so that nothing is written: one byte past the bound is
// refused before anything is read; the bound itself is read (and holds no
// JSON here).
TEST_F(Sent, ReadIsBounded) {
  struct Case {
    off_t size;
    std::string error;
  } cases[] = {
      {static_cast<off_t>(kSentMaxBytes) + 1,
       "read " + path("sent.json") + ": file larger than 67108864 bytes"},
      {static_cast<off_t>(kSentMaxBytes),
       "invalid character '\\x00' looking for beginning of value at offset 0"},
  };
  for (const Case& c : cases) {
    writeFile(path("sent.json"), "");
    ASSERT_EQ(truncate(path("sent.json").c_str(), c.size), 0);
    auto got = readSent(path("sent.json"));
    ASSERT_FALSE(got) << c.size;
    EXPECT_EQ(got.error().Text, c.error);
  }
  EXPECT_EQ(kSentMaxBytes, size_t{67108864});
}

TEST_F(Sent, WritesTheFileFormat) {
  struct Case {
    std::vector<flat> flats;
    std::string want;
  } cases[] = {
      {{}, "[]"},
      {{{101, "£950"}, {7, "a<b"}}, R"([{"id":7,"price":"a\u003cb"},{"id":101,"price":"£950"}])"},
      {{{0, ""}}, R"([{"id":0,"price":""}])"},
      {{{std::numeric_limits<int64_t>::min(), " 1 000 "}, {-1, "x"}},
       R"([{"id":-9223372036854775808,"price":" 1 000 "},{"id":-1,"price":"x"}])"},
      {{{1, "\"\\/\b\f\n\r\t\x1b<>&\x7f\xE2\x80\xA8\xE2\x80\xA9\xFF"}},
       R"([{"id":1,"price":"\"\\/\b\f\n\r\t\u001b\u003c\u003e\u0026)"
       "\x7f"
       R"(\u2028\u2029\ufffd"}])"},
  };
  for (Case& c : cases) {
    auto ok = writeSent(sortedFlats(c.flats), path("sent.json"));
    ASSERT_TRUE(ok) << ok.error().Text;
    EXPECT_EQ(readFile(path("sent.json")), c.want);
    EXPECT_EQ(entries(dir_.path()), std::vector<std::string>{"sent.json"})
        << "only the file, no leftovers";
  }
}

TEST_F(Sent, WriteThenReadGivesTheSameFlats) {
  std::vector<flat> flats = {
      {-3, ""},
      {1, "£950 pcm"},
      {1, "same id, \"quoted\" \\ <b> & 'x'"},
      {2, "tab\there\nline\r\x01\x1f\x7f/"},
      {3, "\xF0\x9F\x98\x80 \xE2\x80\xA8\xE2\x80\xA9 \xEF\xBF\xBD"},
      {4, std::string("nul\0inside", 10)},
      {5, "bad \xFF\xC3 and \xED\xA0\x80"},
  };
  std::vector<flat> want = flats;
  want.back().Price = "bad " + kFFFD + kFFFD + " and " + kFFFD + kFFFD + kFFFD;
  ASSERT_TRUE(writeSent(sortedFlats(flats), path("sent.json")));
  auto got = readSent(path("sent.json"));
  ASSERT_TRUE(got) << got.error().Text;
  EXPECT_EQ(got->flats(), want);
}

TEST_F(Sent, ListIsSortedOnlyWhenOutOfOrder) {
  // Out of order: sorted.
  sortedFlats flats({{101, "a"}, {7, "b"}, {50, "c"}});
  EXPECT_EQ(flats.flats(), (std::vector<flat>{{7, "b"}, {50, "c"}, {101, "a"}}));
  ASSERT_TRUE(writeSent(flats, path("sent.json")));
  EXPECT_EQ(readFile(path("sent.json")),
            R"([{"id":7,"price":"b"},{"id":50,"price":"c"},{"id":101,"price":"a"}])");

  // Sorted with many equal IDs: an unstable sort would be free to shuffle
  // them, so the exact order must survive.
  std::vector<flat> sorted;
  for (int i = 0; i < 1000; i++) sorted.push_back({i / 100, std::to_string(999 - i)});
  sortedFlats kept(sorted);
  EXPECT_EQ(kept.flats(), sorted);
  ASSERT_TRUE(writeSent(kept, path("sent.json")));
  auto back = readSent(path("sent.json"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->flats(), sorted);
}

TEST(SortedFlats, InsertKeepsTheOrderAndArrivalAmongEqualIDs) {
  using L = std::vector<flat>;
  struct Case {
    L start;
    L one;      // inserted one at a time
    L inOrder;  // then inserted as one sorted run
    L want;
  } cases[] = {
      {{}, {}, {}, {}},
      {{}, {{5, "a"}, {1, "b"}, {3, "c"}}, {}, {{1, "b"}, {3, "c"}, {5, "a"}}},
      {{{1, "x"}, {9, "y"}},
       {{0, "lo"}, {10, "hi"}, {5, "mid"}},
       {},
       {{0, "lo"}, {1, "x"}, {5, "mid"}, {9, "y"}, {10, "hi"}}},
      // Equal IDs: the later arrival goes after the ones already here.
      {{{2, "first"}},
       {{2, "second"}},
       {{1, "run"}, {2, "third"}, {3, "run"}},
       {{1, "run"}, {2, "first"}, {2, "second"}, {2, "third"}, {3, "run"}}},
      {{{4, "a"}, {6, "b"}},
       {},
       {{-1, "c"}, {5, "d"}, {7, "e"}},
       {{-1, "c"}, {4, "a"}, {5, "d"}, {6, "b"}, {7, "e"}}},
  };
  for (Case& c : cases) {
    sortedFlats list(c.start);
    for (const flat& f : c.one) list.insert(f);
    list.insert(c.inOrder);
    EXPECT_EQ(list.flats(), c.want);
    for (const flat& f : c.want) EXPECT_TRUE(list.contains(f.ID)) << f.ID;
    for (int64_t absent : {-100, 8, 100}) EXPECT_FALSE(list.contains(absent)) << absent;
  }
}

TEST(RemoveFlats, KeepsFromOrderAndSortsRef) {
  using L = std::vector<flat>;
  struct Case {
    bool removePresent;
    L from, ref;
    L want, refAfter;
  } cases[] = {
      {true, {{1, "a"}, {2, "b"}}, {}, {{1, "a"}, {2, "b"}}, {}},
      {false, {{1, "a"}, {2, "b"}}, {}, {}, {}},
      {true, {}, {{1, "a"}}, {}, {{1, "a"}}},
      {false, {}, {{1, "a"}}, {}, {{1, "a"}}},
      // Only IDs count: another price is the same flat.
      {true, {{1, "new"}, {2, "b"}}, {{1, "old"}}, {{2, "b"}}, {{1, "old"}}},
      {false, {{1, "sent"}, {2, "b"}}, {{1, "seen"}}, {{1, "sent"}}, {{1, "seen"}}},
      // `from` keeps its order and repeats; an unsorted `ref` is sorted.
      {true,
       {{9, "x"}, {3, "y"}, {9, "z"}, {4, "w"}, {3, "v"}},
       {{8, ""}, {3, ""}, {10, ""}},
       {{9, "x"}, {9, "z"}, {4, "w"}},
       {{3, ""}, {8, ""}, {10, ""}}},
      {false,
       {{9, "x"}, {3, "y"}, {9, "z"}, {4, "w"}, {3, "v"}},
       {{9, ""}, {3, ""}, {10, ""}},
       {{9, "x"}, {3, "y"}, {9, "z"}, {3, "v"}},
       {{3, ""}, {9, ""}, {10, ""}}},
      // Edges of the binary search: below, above, first and last of ref.
      {false,
       {{-100, ""}, {1, ""}, {2, ""}, {5, ""}, {6, ""}, {100, ""}},
       {{1, ""}, {3, ""}, {5, ""}},
       {{1, ""}, {5, ""}},
       {{1, ""}, {3, ""}, {5, ""}}},
      // A sorted ref with equal IDs keeps its exact order.
      {true,
       {{2, "f"}},
       {{1, "c"}, {1, "b"}, {1, "a"}, {2, "z"}},
       {},
       {{1, "c"}, {1, "b"}, {1, "a"}, {2, "z"}}},
  };
  for (Case& c : cases) {
    L from = c.from;
    sortedFlats ref(c.ref);
    L got = removeFlats(c.removePresent, from, ref);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(ref.flats(), c.refAfter);
    EXPECT_EQ(from, c.from) << "from must not change";
  }
}

TEST(RemoveFlats, AgreesWithALinearScanOnLargeLists) {
  std::mt19937 random(7);
  std::vector<flat> from, ref;
  for (int i = 0; i < 3000; i++)
    from.push_back({static_cast<int64_t>(random() % 5000) - 2500, std::to_string(i)});
  for (int i = 0; i < 1500; i++) ref.push_back({static_cast<int64_t>(random() % 5000) - 2500, ""});
  for (bool removePresent : {true, false}) {
    std::vector<flat> want;
    for (const flat& f : from) {
      bool present =
          std::any_of(ref.begin(), ref.end(), [&](const flat& r) { return r.ID == f.ID; });
      if (present != removePresent) want.push_back(f);
    }
    sortedFlats r(ref);
    EXPECT_EQ(removeFlats(removePresent, from, r), want);
    EXPECT_TRUE(std::is_sorted(r.begin(), r.end(),
                               [](const flat& x, const flat& y) { return x.ID < y.ID; }));
  }
}

TEST(RemoveFlats, NamedFormsPickTheirSide) {
  std::vector<flat> page = {{1, "£1"}, {2, "£2 new"}, {3, "£3"}};
  sortedFlats sent({{5, "£5"}, {2, "£2 old"}});  // out of order, as after a page's additions
  EXPECT_EQ(removeAlreadySent(page, sent), (std::vector<flat>{{1, "£1"}, {3, "£3"}}));
  EXPECT_EQ(sent.flats(), (std::vector<flat>{{2, "£2 old"}, {5, "£5"}}));

  sortedFlats seen({{3, "£3"}, {2, "£2 new"}});
  EXPECT_EQ(removeDelisted(sent, seen).flats(), (std::vector<flat>{{2, "£2 old"}}));
  EXPECT_EQ(seen.flats(), (std::vector<flat>{{2, "£2 new"}, {3, "£3"}}));

  sortedFlats none;
  EXPECT_TRUE(removeDelisted(sent, none).empty());
}

}  // namespace
