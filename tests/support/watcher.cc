#include "support/watcher.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string_view>

#include "site.h"

namespace testsupport {

const std::string kToken = "123456:SECRET-token_Zq9";

std::string binary() {
  const char* b = std::getenv("VANDREL_BINARY");
  return b ? b : "";
}

std::string page(const std::vector<std::pair<int64_t, std::string>>& listings) {
  std::string out = "<!DOCTYPE html><html><head><title>Results</title></head><body><ul>\n";
  for (const auto& [id, price] : listings) {
    out += "<li><a data-testid=\"property-price\" href=\"/properties/" + std::to_string(id) +
           "#/?channel=RES_LET\"><div><span>" + price + " pcm</span></div></a></li>\n";
  }
  return out + "</ul></body></html>\n";
}

std::string line(int64_t id, const std::string& price) {
  return "Should have been sent to chat: " + price + ", " + site{}.URL(flat{id, price});
}

std::vector<std::string> messages(const std::string& err) {
  static const std::regex stamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  std::vector<std::string> out;
  size_t start = 0;
  while (start < err.size()) {
    size_t end = err.find('\n', start);
    EXPECT_NE(end, std::string::npos) << "unterminated line in: " << err;
    if (end == std::string::npos) end = err.size();
    std::string l = err.substr(start, end - start);
    EXPECT_TRUE(std::regex_search(l, stamp)) << "not a log line: " << l;
    out.push_back(l.size() >= 20 ? l.substr(20) : l);
    start = end + 1;
  }
  return out;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::map<std::string, std::string> formOf(const std::string& body) {
  auto decode = [](std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '+') {
        out += ' ';
      } else if (s[i] == '%' && i + 2 < s.size()) {
        out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
        i += 2;
      } else {
        out += s[i];
      }
    }
    return out;
  };
  std::map<std::string, std::string> fields;
  size_t start = 0;
  while (start <= body.size() && !body.empty()) {
    size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    std::string_view pair(body.data() + start, end - start);
    size_t eq = pair.find('=');
    fields[decode(pair.substr(0, eq))] = eq == std::string::npos ? "" : decode(pair.substr(eq + 1));
    start = end + 1;
  }
  return fields;
}

std::string formField(const std::string& body, const std::string& name) {
  std::map<std::string, std::string> fields = formOf(body);
  auto it = fields.find(name);
  if (it != fields.end()) return it->second;
  ADD_FAILURE() << "no field " << name << " in " << body;
  return "";
}

std::vector<std::string> textsOf(const std::vector<Request>& got) {
  std::vector<std::string> texts;
  for (const Request& r : got) texts.push_back(formField(r.body, "text"));
  return texts;
}

Pages::Pages(ServerOptions options)
    : server_(
          [this](const Request& r) {
            std::lock_guard<std::mutex> lock(mu_);
            auto it = replies_.find(r.target);
            if (it == replies_.end()) return Reply{404, {}, "not found"};
            return it->second;
          },
          std::move(options)) {}

void Pages::set(const std::string& path, Reply reply) {
  std::lock_guard<std::mutex> lock(mu_);
  replies_[path] = std::move(reply);
}

void Pages::set(const std::string& path, const std::string& body) {
  set(path, Reply{200, {}, body});
}

void Watcher::SetUp() { ASSERT_FALSE(binary().empty()) << "VANDREL_BINARY not set"; }

std::vector<std::string> Watcher::env(const std::vector<std::string>& extra) const {
  std::vector<std::string> e = {"PATH=/usr/bin:/bin", "TZ=UTC", "HOME=" + dir_.path()};
  e.insert(e.end(), extra.begin(), extra.end());
  return e;
}

Outcome Watcher::runCommand(const std::vector<std::string>& argv,
                            const std::vector<std::string>& extraEnv) {
  Outcome o = testsupport::run(argv, env(extraEnv), std::chrono::seconds(300));
  EXPECT_EQ(o.out, "") << "standard output must never be written";
  EXPECT_EQ(o.err.find(kToken), std::string::npos) << o.err;
  // Only a regular file: a FIFO at the path would block the read, a device
  // such as /dev/zero never end it.
  struct stat st {};
  if (::stat(state().c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    EXPECT_EQ(readFile(state()).find(kToken), std::string::npos);
  }
  return o;
}

Outcome Watcher::run(const std::vector<std::string>& args,
                     const std::vector<std::string>& extraEnv) {
  std::vector<std::string> argv = {binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return runCommand(argv, extraEnv);
}

Outcome Watcher::dryRun(const std::vector<std::string>& urls) {
  std::vector<std::string> args = {"-dry-run", "-once", "-state", state()};
  args.insert(args.end(), urls.begin(), urls.end());
  return run(args);
}

Telegram::Telegram()
    : api_(
          [this](const Request& r) {
            std::lock_guard<std::mutex> lock(mu_);
            received_.push_back(r);
            if (replies_.empty()) return Reply{200, {}, R"({"ok":true})"};
            Reply reply = replies_.front();
            if (replies_.size() > 1) replies_.erase(replies_.begin());
            return reply;
          },
          tunnelOptions()) {}

ServerOptions Telegram::tunnelOptions() {
  Leaf leaf = certs_.leaf({"api.telegram.org"});
  ServerOptions o;
  o.tunnelCertFile = leaf.certFile;
  o.tunnelKeyFile = leaf.keyFile;
  return o;
}

void Telegram::answer(std::vector<Reply> replies) {
  std::lock_guard<std::mutex> lock(mu_);
  replies_ = std::move(replies);
}

std::vector<Request> Telegram::received() {
  std::lock_guard<std::mutex> lock(mu_);
  return received_;
}

Outcome Telegram::send(const std::vector<std::string>& urls, const std::string& chatID,
                       const std::string& proxy) {
  std::vector<std::string> args = {"-once", "-chat-id", chatID, "-state", state()};
  args.insert(args.end(), urls.begin(), urls.end());
  return run(args, sendEnv(proxy));
}

std::vector<std::string> Telegram::sendEnv(const std::string& proxy) {
  return {"VANDREL_TELEGRAM_BOT_API_TOKEN=" + kToken,
          "HTTPS_PROXY=" + (proxy.empty() ? "http://" + api_.hostPort() : proxy),
          "SSL_CERT_FILE=" + certs_.caFile()};
}

}  // namespace testsupport
