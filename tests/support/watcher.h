// What the end-to-end tests of the binary share: small listing pages, a
// page server whose content can change between runs, reading the log, and
// a fixture that runs the binary with a clean environment, and one that
// adds a fake Bot API.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/certs.h"
#include "support/process.h"
#include "support/server.h"

namespace testsupport {

// The token every test uses; it must never show in any output.
extern const std::string kToken;

// The binary under test (VANDREL_BINARY), or "".
std::string binary();

// A small result page: one price link per listing, in the given order. The
// price text gets " pcm" appended, which extraction strips again.
std::string page(const std::vector<std::pair<int64_t, std::string>>& listings);

// The log message of a flat accepted into the sent list.
std::string line(int64_t id, const std::string& price);

// The messages of the log lines on standard error, each checked for the
// "YYYY/MM/DD HH:MM:SS " prefix.
std::vector<std::string> messages(const std::string& err);

// How often `what` occurs in `text`.
size_t count(const std::string& text, const std::string& what);

// The fields of a form-encoded body, "+" and "%XX" undone.
std::map<std::string, std::string> formOf(const std::string& body);
// One field of it; a test failure when it has none of that name.
std::string formField(const std::string& body, const std::string& name);
// The texts of the messages the chat received, in order.
std::vector<std::string> textsOf(const std::vector<Request>& got);

// Pages served by path; the content can change between runs.
class Pages {
 public:
  explicit Pages(ServerOptions options = {});
  void set(const std::string& path, Reply reply);
  void set(const std::string& path, const std::string& body);
  std::string url(const std::string& path) const { return server_.url(path); }
  size_t requests() const { return server_.requests().size(); }
  // The requests so far, in the order they were read.
  std::vector<Request> received() const { return server_.requests(); }

 private:
  std::mutex mu_;
  std::map<std::string, Reply> replies_;
  Server server_;
};

class Watcher : public ::testing::Test {
 protected:
  void SetUp() override;

  std::string state() const { return dir_.path() + "/sent.json"; }
  std::vector<std::string> env(const std::vector<std::string>& extra = {}) const;

  // Runs the binary to its end and checks what must hold for every run:
  // standard output stays empty and the token never shows.
  Outcome run(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {});
  // The same for a given command line (argv[0] included).
  Outcome runCommand(const std::vector<std::string>& argv,
                     const std::vector<std::string>& extraEnv = {});

  // A dry run of one cycle over the given addresses.
  Outcome dryRun(const std::vector<std::string>& urls);

  TempDir dir_;
};

// A fake Bot API behind an HTTPS proxy: the binary reaches
// https://api.telegram.org through CONNECT, and the proxy terminates TLS with
// a certificate for that name from a throwaway CA.
class Telegram : public Watcher {
 protected:
  Telegram();

  ServerOptions tunnelOptions();

  // Replies in turn; the last one repeats. Without any, every call gets 200.
  void answer(std::vector<Reply> replies);
  std::vector<Request> received();

  // A run of one cycle that sends for real, through the fake Bot API (or
  // through `proxy` when one is given).
  Outcome send(const std::vector<std::string>& urls, const std::string& chatID = "-42",
               const std::string& proxy = "");
  // What such a run adds to env(): the token, the proxy, the CA.
  std::vector<std::string> sendEnv(const std::string& proxy = "");

  Certs certs_;
  std::mutex mu_;
  std::vector<Reply> replies_;
  std::vector<Request> received_;
  Server api_;
};

}  // namespace testsupport
