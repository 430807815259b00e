/*
 * Exercises a JSON reader and writer that are both driven by a table of jsonField entries, each
 * giving a member name, a kind and a pointer to the variable it fills or is written from. Decoding
 * checks the syntax of the whole text before it stores anything, then matches members to fields
 * and reports type mismatches. Arrays reuse one set of variables for all elements: decodeArray
 * runs a callback after filling them, and encodeArray runs one to load them before writing. The
 * variables must therefore outlive the table, and a callback has to copy what it wants to keep.
 */
#include "json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// The record the Bot API sends back with a refusal.
struct Refusal {
  // The starting values differ from 0 and the empty string, so a test can tell a member that was
  // left alone from one that was reset or set to zero.
  int64_t code = -1;
  std::string description = "untouched";

  // The table is built on each call with pointers into this object, so a copied Refusal fills its
  // own members. Nothing is reset first: a second call on the same object starts from what the
  // first one left.
  Result<void> decode(std::string_view text) {
    // The kind decides which pointer counts: the third entry is the int64 target, the fourth the
    // string target, and the other one stays null.
    const jsonField fields[] = {
        {"error_code", jsonField::int64, &code, nullptr},
        {"description", jsonField::string, nullptr, &description},
    };
    return decodeObject(text, fields);
  }
};

// The writer appends, so an empty string goes in and the result is the literal alone, with its
// quotes.
std::string encoded(std::string_view text) {
  std::string out;
  appendJsonString(out, text);
  return out;
}

// Decodes one JSON string literal through a String field.
Result<std::string> decodeString(std::string_view literal) {
  // The literal must bring its own quotes, as it is pasted in as the member's value. A null would
  // succeed and give back "untouched".
  Refusal r;
  auto ok = r.decode("{\"description\":" + std::string(literal) + "}");
  if (!ok) return std::unexpected(ok.error());
  return r.description;
}

// U+FFFD, the replacement character, in UTF-8. Tests repeat it to count how many replacements a
// piece of bad text gives.
const std::string kFFFD = "\xEF\xBF\xBD";

TEST(DecodeObject, FillsFieldsByName) {
  // Each row states the whole record after decoding, so -1 or "untouched" means that the field was
  // not written. In the row with skipped members, one string holds the brackets ]} and another an
  // escaped quote before a brace. Skipping has to read strings as units there; counting raw
  // brackets would lose its place before it reached error_code 5.
  struct Case {
    std::string text;
    int64_t code;
    std::string description;
  } cases[] = {
      {R"({"error_code":403,"description":"Forbidden"})", 403, "Forbidden"},
      {" \t\r\n{ \"description\" : \"x\" , \"error_code\" : 1 }\n\r\t ", 1, "x"},
      // Nothing set: the fields keep what they held.
      {"null", -1, "untouched"},
      {" null\n", -1, "untouched"},
      {"{}", -1, "untouched"},
      {R"({"error_code":null,"description":null})", -1, "untouched"},
      // Letter case is ignored when no exact name matches.
      {R"({"ERROR_CODE":7,"Description":"d"})", 7, "d"},
      // The later member wins, also when the names differ only in case.
      {R"({"error_code":1,"error_code":2})", 2, "untouched"},
      {R"({"error_code":1,"Error_Code":2})", 2, "untouched"},
      {R"({"Error_Code":1,"error_code":2})", 2, "untouched"},
      {R"({"description":"a","description":null})", -1, "a"},
      // Member names are decoded before they are compared.
      {R"({"\u0064escription":"esc"})", -1, "esc"},
      // A near miss is another member.
      {R"({"error_code ":1,"errorcode":2,"description_":"x"})", -1, "untouched"},
      // Other members are skipped whatever they hold.
      {R"({"a":[1,{"b":[]},"]}"],"c":{"d":{"e":"\"}"}},"t":true,"f":false,"n":null,)"
       R"("x":-1.5e+3,"error_code":5})",
       5, "untouched"},
      {R"({"error_code":-9223372036854775808})", std::numeric_limits<int64_t>::min(), "untouched"},
      {R"({"error_code":9223372036854775807})", std::numeric_limits<int64_t>::max(), "untouched"},
      {R"({"error_code":-0})", 0, "untouched"},
  };
  for (const Case& c : cases) {
    // A new record for each row, because fields that a text does not set would otherwise show the
    // values of the row before.
    Refusal r;
    auto ok = r.decode(c.text);
    ASSERT_TRUE(ok) << c.text << ": " << ok.error().Text;
    EXPECT_EQ(r.code, c.code) << c.text;
    EXPECT_EQ(r.description, c.description) << c.text;
  }
}

TEST(DecodeObject, ExactNameBeatsEarlierCaseInsensitiveField) {
  std::string lower, upper;
  // Without regard to case all three names in the text fit the first field. NAME still goes to
  // upper, as the exact match is preferred, while Name has no exact match and falls to the first
  // field in table order, replacing the "l" stored there.
  const jsonField fields[] = {
      {"name", jsonField::string, nullptr, &lower},
      {"NAME", jsonField::string, nullptr, &upper},
  };
  auto ok = decodeObject(R"({"NAME":"u","name":"l","Name":"first field"})", fields);
  ASSERT_TRUE(ok) << ok.error().Text;
  EXPECT_EQ(upper, "u");
  EXPECT_EQ(lower, "first field");
}

TEST(DecodeObject, TypeMismatches) {
  // Offsets count bytes from 0 and point at the start of the value: in {"error_code":"403"} the
  // brace is 0, the name takes 1 to 12, the colon 13 and the value 14. Leading blanks count too.
  // An int64 field takes plain integers only, so 5.0 and 1e3 are refused although their values are
  // whole, and the message quotes the number.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"error_code":"403"})",
       "cannot unmarshal string into field error_code of type int64 at offset 14"},
      {R"({"error_code": 5.0})",
       "cannot unmarshal number 5.0 into field error_code of type int64 at offset 15"},
      {R"({"error_code":1e3})",
       "cannot unmarshal number 1e3 into field error_code of type int64 at offset 14"},
      {R"({"error_code":9223372036854775808})",
       "cannot unmarshal number 9223372036854775808 into field error_code of type int64 at offset "
       "14"},
      {R"({"error_code":-9223372036854775809})",
       "cannot unmarshal number -9223372036854775809 into field error_code of type int64 at offset "
       "14"},
      {R"({"error_code":true})",
       "cannot unmarshal bool into field error_code of type int64 at offset 14"},
      {R"({"error_code":{}})",
       "cannot unmarshal object into field error_code of type int64 at offset 14"},
      {R"({"description":5})",
       "cannot unmarshal number into field description of type string at offset 15"},
      {R"({"description":false})",
       "cannot unmarshal bool into field description of type string at offset 15"},
      {R"({"description":["x"]})",
       "cannot unmarshal array into field description of type string at offset 15"},
      {"[]", "cannot unmarshal array into value of type object at offset 0"},
      {"  \"x\"", "cannot unmarshal string into value of type object at offset 2"},
      {"12", "cannot unmarshal number into value of type object at offset 0"},
      {"true", "cannot unmarshal bool into value of type object at offset 0"},
  };
  for (const Case& c : cases) {
    Refusal r;
    auto ok = r.decode(c.text);
    ASSERT_FALSE(ok) << c.text;
    EXPECT_EQ(ok.error().Text, c.error) << c.text;
  }
}

TEST(DecodeObject, SyntaxFaults) {
  // Text that breaks off is reported without an offset; other faults name the first byte that
  // cannot follow and its position. In {"a":01} the 0 at offset 5 is already a complete number, so
  // the 1 at offset 6 is reported as coming after the pair. The row with a zero byte passes the
  // length 6 explicitly, since a plain literal would end before that byte.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {" \t\r\n", "unexpected end of JSON input"},
      {"{", "unexpected end of JSON input"},
      {R"({"description":"abc)", "unexpected end of JSON input"},
      {R"({"a":[1,2)", "unexpected end of JSON input"},
      {R"({"a":-)", "unexpected end of JSON input"},
      {"\xEF\xBB\xBF{}", "invalid character '\\xef' looking for beginning of value at offset 0"},
      {"\v{}", "invalid character '\\x0b' looking for beginning of value at offset 0"},
      {"<html></html>", "invalid character '<' looking for beginning of value at offset 0"},
      {"{} x", "invalid character 'x' after top-level value at offset 3"},
      {"{}{}", "invalid character '{' after top-level value at offset 2"},
      {std::string("null\n\0", 6), "invalid character '\\x00' after top-level value at offset 5"},
      {R"({"a":1,})",
       "invalid character '}' looking for beginning of object key string at offset 7"},
      {R"({'a':1})",
       "invalid character '\\'' looking for beginning of object key string at offset 1"},
      {R"({"a" 1})", "invalid character '1' after object key at offset 5"},
      {R"({"a":1 "b":2})", "invalid character '\"' after object key:value pair at offset 7"},
      {R"({"a":[1 2]})", "invalid character '2' after array element at offset 8"},
      {R"({"a":[1,]})", "invalid character ']' looking for beginning of value at offset 8"},
      {R"({"a":01})", "invalid character '1' after object key:value pair at offset 6"},
      {R"({"a":1.})", "invalid character '}' in numeric literal at offset 7"},
      {R"({"a":1e})", "invalid character '}' in numeric literal at offset 7"},
      {R"({"a":-x})", "invalid character 'x' in numeric literal at offset 6"},
      {R"({"a":+1})", "invalid character '+' looking for beginning of value at offset 5"},
      {R"({"a":.5})", "invalid character '.' looking for beginning of value at offset 5"},
      {R"({"a":tru})", "invalid character '}' in literal true (expecting 'e') at offset 8"},
      {R"({"a":nul1})", "invalid character '1' in literal null (expecting 'l') at offset 8"},
      {"{\"a\":\"x\ty\"}", "invalid character '\\t' in string literal at offset 7"},
      {"{\"a\":\"\x01\"}", "invalid character '\\x01' in string literal at offset 6"},
      {R"({"a":"\q"})", "invalid character 'q' in string escape code at offset 7"},
      {R"({"a":"\u12g4"})",
       "invalid character 'g' in \\u hexadecimal character escape at offset 10"},
  };
  for (const Case& c : cases) {
    Refusal r;
    auto ok = r.decode(c.text);
    ASSERT_FALSE(ok) << c.text;
    EXPECT_EQ(ok.error().Text, c.error) << c.text;
  }
}

TEST(DecodeObject, SyntaxFaultLeavesFieldsUntouched) {
  // The members before the fault are well formed; none of them may land.
  for (std::string text :
       {R"({"error_code":5,"description":"late" x)", R"({"error_code":5,"description":"x",)",
        R"({"error_code":5,"description":"x"} [)"}) {
    Refusal r;
    // This holds only while the full text is scanned before the first store. In the third text
    // even the object is complete, and the fault is the bracket after it.
    ASSERT_FALSE(r.decode(text)) << text;
    EXPECT_EQ(r.code, -1) << text;
    EXPECT_EQ(r.description, "untouched") << text;
  }
  // A syntax fault wins over a type mismatch that comes before it.
  Refusal r;
  // The string does not fit the int64 field, but the text also ends after the comma, and that is
  // what gets reported.
  auto ok = r.decode(R"({"error_code":"x",)");
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error().Text, "unexpected end of JSON input");
}

TEST(DecodeObject, DeepNestingIsSkippedWithoutRecursion) {
  // One call frame for each of a million brackets would overflow a usual stack, so nesting has to
  // be tracked without recursion.
  const size_t depth = 1'000'000;
  std::string deep =
      R"({"skip":)" + std::string(depth, '[') + std::string(depth, ']') + R"(,"error_code":7})";
  Refusal r;
  auto ok = r.decode(deep);
  ASSERT_TRUE(ok) << ok.error().Text;
  EXPECT_EQ(r.code, 7);

  // An array is also the wrong type at the top level, but the missing brackets are a syntax fault
  // and come first.
  auto open = r.decode(std::string(depth, '['));
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error().Text, "unexpected end of JSON input");

  std::string objects;
  // Objects are tried apart from arrays, here 100,000 deep. The 1 added below completes the
  // innermost member, so only the closing braces are missing.
  for (size_t i = 0; i < depth / 10; i++) objects += R"({"a":)";
  auto unclosed = r.decode(objects + "1");
  ASSERT_FALSE(unclosed);
  EXPECT_EQ(unclosed.error().Text, "unexpected end of JSON input");
}

TEST(JsonString, DecodesEscapesAndReplacesInvalidText) {
  struct Case {
    std::string literal;
    std::string want;
  } cases[] = {
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
      {R"("a\u0000b")", std::string("a\0b", 3)},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
      // Lone surrogates: one replacement for each escape.
      {R"("\ud83d")", kFFFD},
      {R"("\ude00")", kFFFD},
      {R"("\ud83dx")", kFFFD + "x"},
      {R"("\ud83d\u0041")", kFFFD + "A"},
      {R"("\ud83d\ud83d\ude00")", kFFFD + "\xF0\x9F\x98\x80"},
      {R"("\ude00\ud83d")", kFFFD + kFFFD},
      // Raw bytes: valid UTF-8 passes, each invalid byte is replaced.
      {"\"\xC2\xA3"
       "950 \x7F\xF0\x9F\x98\x80\xEF\xBF\xBD\"",
       "\xC2\xA3"
       "950 \x7F\xF0\x9F\x98\x80\xEF\xBF\xBD"},
      {"\"\xFF\"", kFFFD},
      {"\"a\xC3\"", "a" + kFFFD},
      {"\"\xE2\x82x\"", kFFFD + kFFFD + "x"},
      {"\"\xC0\xAF\"", kFFFD + kFFFD},
      {"\"\xED\xA0\x80\"", kFFFD + kFFFD + kFFFD},
      {"\"\xF4\x90\x80\x80\"", kFFFD + kFFFD + kFFFD + kFFFD},
      {"\"\x80\xBF\"", kFFFD + kFFFD},
  };
  for (const Case& c : cases) {
    auto got = decodeString(c.literal);
    ASSERT_TRUE(got) << c.literal << ": " << got.error().Text;
    EXPECT_EQ(*got, c.want) << c.literal;
  }
}

TEST(JsonString, WritesTheEscapingTable) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"", R"("")"},
      {"\"\\", R"("\"\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x1b\x1f", 4), R"("\u0000\u0001\u001b\u001f")"},
      {"a<b>c&d", R"("a\u003cb\u003ec\u0026d")"},
      {"\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAA", R"("\u2028\u2029)"
                                               "\xE2\x80\xAA\""},
      {"/ \x7F \xC2\xA3"
       "950 \xF0\x9F\x98\x80 \xEF\xBF\xBD",
       "\"/ \x7F \xC2\xA3"
       "950 \xF0\x9F\x98\x80 \xEF\xBF\xBD\""},
      {"\xFF", R"("\ufffd")"},
      {"a\xC3", R"("a\ufffd")"},
      {"\xE2\x82x", R"("\ufffd\ufffdx")"},
      {"\xC0\xAF", R"("\ufffd\ufffd")"},
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
  };
  for (const Case& c : cases) EXPECT_EQ(encoded(c.text), c.want) << c.want;
}

TEST(JsonString, EveryAsciiByteAndValidCharacterRoundTrips) {
  std::string text;
  for (int c = 0; c < 0x80; c++) text += static_cast<char>(c);
  // Adds characters at the edges: the two escaped line separators, U+10FFFF as the highest code
  // point and U+E000 as the first one after the surrogates.
  text += "\xC2\xA3\xE2\x80\xA8\xE2\x80\xA9\xF4\x8F\xBF\xBF\xEE\x80\x80";
  std::string json = encoded(text);
  // Leaves out the first and last byte, which are the enclosing quotes.
  for (size_t i = 1; i + 1 < json.size(); i++) {
    // Where char is signed, bytes from 0x80 up are negative and would fail the test against 0x20,
    // so they are converted first.
    unsigned char c = static_cast<unsigned char>(json[i]);
    EXPECT_TRUE(c >= 0x20 && c != '<' && c != '>' && c != '&')
        << "raw byte " << int(c) << " at " << i;
  }
  auto back = decodeString(json);
  ASSERT_TRUE(back) << back.error().Text;
  EXPECT_EQ(*back, text);
}

TEST(JsonObject, WritesMembersInFieldOrder) {
  int64_t id = -5;
  std::string price = "a<b";
  const jsonField fields[] = {
      {"id", jsonField::int64, &id, nullptr},
      {"price", jsonField::string, nullptr, &price},
  };
  // The x must survive: the object is added behind text already in the string.
  std::string out = "x";
  appendJsonObject(out, fields);
  EXPECT_EQ(out, R"(x{"id":-5,"price":"a\u003cb"})");
}

struct Row {
  int64_t id;
  std::string price;
  // Lets the tests compare whole vectors of rows in one check.
  bool operator==(const Row&) const = default;
};

Result<std::vector<Row>> decodeRows(std::string_view text) {
  // One scratch row serves all elements. Its id has no starting value here; decodeArray sets it to
  // 0 before filling each element.
  Row row;
  std::vector<Row> rows;
  const jsonField fields[] = {
      {"id", jsonField::int64, &row.id, nullptr},
      {"price", jsonField::string, nullptr, &row.price},
  };
  // Runs once for each element, after its fields are filled. push_back copies the row, so the
  // reset for the next element does not reach rows already kept. If decoding fails, the rows
  // collected so far are dropped.
  auto ok = decodeArray(text, fields, [&] { rows.push_back(row); });
  if (!ok) return std::unexpected(ok.error());
  return rows;
}

TEST(DecodeArray, ResetsTheRecordForEachElement) {
  // A null element counts as an empty record and is not skipped, so five elements give five rows.
  // The 5 and "a" of the first must not show up in the two after it.
  auto rows = decodeRows(R"([{"id":5,"price":"a"},{},null,{"price":"b"},{"id":6}])");
  ASSERT_TRUE(rows) << rows.error().Text;
  // The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(*rows, (std::vector<Row>{{5, "a"}, {0, ""}, {0, ""}, {0, "b"}, {6, ""}}));
}

TEST(DecodeArray, NullAndEmptyGiveNoElements) {
  // A null in place of the array succeeds just like an empty one, and the callback adds no row.
  for (std::string text : {"null", "[]", " [ ] ", "\nnull\t"}) {
    auto rows = decodeRows(text);
    ASSERT_TRUE(rows) << text << ": " << rows.error().Text;
    EXPECT_TRUE(rows->empty()) << text;
  }
}

TEST(DecodeArray, TypeMismatches) {
  // Offsets count from the start of the whole text, not of the element: in [{}, 1] the number is
  // at 5. An element that is neither an object nor null is refused, even after good ones.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"{}", "cannot unmarshal object into value of type array at offset 0"},
      {"\"[]\"", "cannot unmarshal string into value of type array at offset 0"},
      {"[{}, 1]", "cannot unmarshal number into array element of type object at offset 5"},
      {"[[]]", "cannot unmarshal array into array element of type object at offset 1"},
      {"[\"x\"]", "cannot unmarshal string into array element of type object at offset 1"},
      {"[true]", "cannot unmarshal bool into array element of type object at offset 1"},
      {R"([{"id":"7"}])", "cannot unmarshal string into field id of type int64 at offset 7"},
  };
  for (const Case& c : cases) {
    auto rows = decodeRows(c.text);
    ASSERT_FALSE(rows) << c.text;
    EXPECT_EQ(rows.error().Text, c.error) << c.text;
  }
}

}  // namespace

// A nested record fills its own fields; a value of another type is a type
// error naming the nested field, and null or a missing object leaves it.
TEST(DecodeObject, NestedObjectFillsItsOwnFields) {
  // An empty wantError marks a row that must decode. The row with a bare retry_after at the top
  // level expects -1, since a nested name matches only inside its parent.
  struct Case {
    const char* text;
    int64_t wantRetry;
    const char* wantError;
  } cases[] = {
      {R"({"parameters":{"retry_after":7,"other":[1]},"error_code":429})", 7, ""},
      {R"({"PARAMETERS":{"Retry_After":2}})", 2, ""},
      {R"({"parameters":null})", -1, ""},
      {R"({"error_code":429})", -1, ""},
      {R"({"retry_after":5})", -1, ""},
      {R"({"parameters":5})", -1,
       "cannot unmarshal number into field parameters of type object at offset 14"},
      {R"({"parameters":{"retry_after":"5"}})", -1,
       "cannot unmarshal string into field retry_after of type int64 at offset 29"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int64_t code = 0, retry = -1;
    // The object field below has no target of its own; its fifth entry is this inner table, whose
    // fields receive the values.
    const jsonField inner[] = {{"retry_after", jsonField::int64, &retry, nullptr}};
    const jsonField fields[] = {
        {"error_code", jsonField::int64, &code, nullptr},
        {"parameters", jsonField::object, nullptr, nullptr, inner},
    };
    Result<void> r = decodeObject(c.text, fields);
    // Looks at the first character, which is the terminating zero when no error is expected.
    if (*c.wantError) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text, c.wantError);
    } else {
      ASSERT_TRUE(r) << r.error().Text;
      EXPECT_EQ(retry, c.wantRetry);
    }
  }
}

TEST(JsonObject, NestedObjectIsWrittenAndReadBack) {
  int64_t code = 429, retry = 3;
  const jsonField inner[] = {{"retry_after", jsonField::int64, &retry, nullptr}};
  const jsonField fields[] = {
      {"error_code", jsonField::int64, &code, nullptr},
      {"parameters", jsonField::object, nullptr, nullptr, inner},
  };
  std::string out;
  appendJsonObject(out, fields);
  EXPECT_EQ(out, R"({"error_code":429,"parameters":{"retry_after":3}})");
  // Both are cleared so that the last checks prove the decoder stored something; otherwise 429 and
  // 3 would still be there from the writing.
  code = 0;
  retry = 0;
  ASSERT_TRUE(decodeObject(out, fields));
  EXPECT_EQ(code, 429);
  EXPECT_EQ(retry, 3);
}

TEST(JsonArray, EncodedArrayDecodesToTheSameRecords) {
  int64_t id = 0;
  std::string name;
  const jsonField fields[] = {
      {"id", jsonField::int64, &id, nullptr},
      {"name", jsonField::string, nullptr, &name},
  };
  const std::vector<std::pair<int64_t, std::string>> records = {{7, "a\"b"}, {-1, ""}, {8, "c"}};
  // Loads record i into the variables the table points at; encodeArray calls it ahead of writing
  // that element.
  auto fill = [&](size_t i) { std::tie(id, name) = records[i]; };
  EXPECT_EQ(encodeArray(0, fields, fill), "[]");
  std::string out = encodeArray(records.size(), fields, fill);
  EXPECT_EQ(out, R"([{"id":7,"name":"a\"b"},{"id":-1,"name":""},{"id":8,"name":"c"}])");
  std::vector<std::pair<int64_t, std::string>> back;
  // The same table now works the other way: the decoder fills id and name, and the callback copies
  // them out as a pair.
  ASSERT_TRUE(decodeArray(out, fields, [&] { back.emplace_back(id, name); }));
  EXPECT_EQ(back, records);
}
