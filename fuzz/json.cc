// The JSON reader on arbitrary bytes, as the sent-flats file and as a Bot
// API refusal body. Whatever is accepted survives a write and a read;
// a syntax fault is reported alike whatever shape the caller expects.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>

#include "file.h"
#include "json.h"
#include "messenger.h"
#include "sent.h"
#include "support.h"

namespace {

// A directory of this process's own for the state file, on tmpfs unless
// VANDREL_FUZZ_DIR names another place; removed at exit.
std::string stateDir;

void removeStateDir() {
  if (stateDir.empty()) return;
  ::unlink((stateDir + "/sent.json").c_str());
  ::rmdir(stateDir.c_str());
}

const std::string& statePath() {
  static const std::string path = [] {
    const char* base = std::getenv("VANDREL_FUZZ_DIR");
    std::string pattern = std::string(base && *base ? base : "/dev/shm") + "/vandrel-fuzz-XXXXXX";
    if (!::mkdtemp(pattern.data())) fuzzFailed(__FILE__, __LINE__, "mkdtemp", pattern);
    stateDir = pattern;
    std::atexit(removeStateDir);
    return stateDir + "/sent.json";
  }();
  return path;
}

void writeFile(const std::string& path, std::string_view bytes) {
  descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  FUZZ_CHECK(fd.get() >= 0, std::strerror(errno));
  int err = writeAll(fd.get(), bytes);
  FUZZ_CHECK(err == 0, std::strerror(err));
}

std::string readFile(const std::string& path) {
  Result<std::optional<std::string>> content = readWholeFile(path, kSentMaxBytes);
  FUZZ_CHECK(content && *content, content ? "no file" : content.error().Text);
  return **content;
}

bool syntaxError(const errorLine& e) {
  return e.Text.starts_with("invalid character ") || e.Text == "unexpected end of JSON input";
}

std::string describe(const std::vector<flat>& flats) {
  std::string out;
  for (const flat& f : flats) out += std::to_string(f.ID) + ":" + visible(f.Price) + " ";
  return out;
}

// The bytes as the sent-flats file: accepted content written back and read
// again gives the same flats, and writing those gives the same bytes.
std::optional<errorLine> checkSent(std::string_view input) {
  const std::string& path = statePath();
  writeFile(path, input);
  Result<sortedFlats> first = readSent(path);
  if (!first) {
    FUZZ_CHECK(!first.error().Text.empty());
    FUZZ_CHECK(first.error().Text.find('\n') == std::string::npos, visible(first.error().Text));
    return first.error();
  }
  const std::vector<flat>& flats = first->flats();
  for (size_t i = 0; i < flats.size(); i++) {
    FUZZ_CHECK(validUtf8(flats[i].Price), visible(flats[i].Price));
    if (i > 0) FUZZ_CHECK(flats[i - 1].ID <= flats[i].ID, describe(flats));
  }

  sortedFlats written(flats);
  FUZZ_CHECK(written.flats() == flats, "a sorted list was reordered: " + describe(written.flats()));
  Result<void> w = writeSent(written, path);
  FUZZ_CHECK(w.has_value(), w.error().Text);
  std::string bytes = readFile(path);
  FUZZ_CHECK(bytes.size() >= 2 && bytes.front() == '[' && bytes.back() == ']', visible(bytes));

  Result<sortedFlats> second = readSent(path);
  FUZZ_CHECK(second.has_value(), second.error().Text + " reading " + visible(bytes));
  FUZZ_CHECK(second->flats() == flats, describe(flats) + "-> " + describe(second->flats()));

  w = writeSent(*second, path);
  FUZZ_CHECK(w.has_value(), w.error().Text);
  std::string again = readFile(path);
  FUZZ_CHECK(again == bytes, visible(bytes) + " then " + visible(again));
  return std::nullopt;
}

// The bytes as a refusal body: a decoded record encodes and decodes to
// itself.
std::optional<errorLine> checkRefusal(std::string_view input) {
  Result<errorResponse> r = decodeErrorResponse(input);
  if (!r) {
    FUZZ_CHECK(!r.error().Text.empty());
    return r.error();
  }
  FUZZ_CHECK(validUtf8(r->Description), visible(r->Description));
  std::string encoded;
  const jsonField out[] = {
      {"error_code", jsonField::int64, &r->ErrorCode, nullptr},
      {"description", jsonField::string, nullptr, &r->Description},
  };
  appendJsonObject(encoded, out);
  Result<errorResponse> back = decodeErrorResponse(encoded);
  FUZZ_CHECK(back.has_value(), back.error().Text + " reading " + visible(encoded));
  FUZZ_CHECK(back->ErrorCode == r->ErrorCode && back->Description == r->Description,
             visible(encoded));
  return std::nullopt;
}

// The bytes as a price text: the written string holds no byte that must be
// escaped, and reads back as the text (invalid UTF-8 aside).
void checkString(std::string_view input) {
  std::string encoded;
  appendJsonString(encoded, input);
  FUZZ_CHECK(validUtf8(encoded), visible(encoded));
  FUZZ_CHECK(encoded.size() >= 2 && encoded.front() == '"' && encoded.back() == '"',
             visible(encoded));
  std::string_view inner = std::string_view(encoded).substr(1, encoded.size() - 2);
  for (size_t i = 0; i < inner.size(); i++) {
    auto c = static_cast<unsigned char>(inner[i]);
    FUZZ_CHECK(c >= 0x20 && c != '<' && c != '>' && c != '&', visible(encoded));
    if (c == '\\') {
      i++;  // the escaped character
    } else {
      FUZZ_CHECK(c != '"', visible(encoded));
    }
  }
  std::string body = "{\"description\":" + encoded + "}";
  Result<errorResponse> back = decodeErrorResponse(body);
  FUZZ_CHECK(back.has_value(), back.error().Text + " reading " + visible(body));
  FUZZ_CHECK(validUtf8(back->Description), visible(back->Description));
  if (validUtf8(input))
    FUZZ_CHECK(back->Description == input, visible(input) + " -> " + visible(encoded));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = bytesOf(data, size);
  std::optional<errorLine> sentError = checkSent(input);
  std::optional<errorLine> refusalError = checkRefusal(input);
  // The whole text is checked for syntax before any field is looked at, so
  // both readers see the same syntax fault, or none.
  bool sentSyntax = sentError && syntaxError(*sentError);
  bool refusalSyntax = refusalError && syntaxError(*refusalError);
  FUZZ_CHECK(sentSyntax == refusalSyntax, (sentError ? sentError->Text : "ok") + " / " +
                                              (refusalError ? refusalError->Text : "ok"));
  if (sentSyntax)
    FUZZ_CHECK(sentError->Text == refusalError->Text, sentError->Text + " / " + refusalError->Text);
  checkString(input);
  return 0;
}
