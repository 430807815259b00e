// The process's HTTP client on libcurl. libcurl's own redirect following and
// proxy rules differ from ours, so libcurl follows no redirect and is told
// the proxy of each request: every request of a call is one
// curl_easy_perform on the same handle (which keeps connections open between
// calls), with the proxy that proxyFor (proxy.h) chooses for its address.
#include "http.h"

#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <optional>

#include "ascii.h"
#include "body.h"
#include "proxy.h"
#include "quote.h"
#include "redact.h"

namespace {

const char kUserAgent[] = "vandrel/" VANDREL_VERSION;

// ---- causes -------------------------------------------------------------

// "Failed to connect ..." reads "failed to connect ..."; "SSL ..." stays.
std::string lowerFirst(std::string s) {
  if (s.size() >= 2 && lowerASCII(s[0]) != s[0] && lowerASCII(s[1]) == s[1])
    s[0] = lowerASCII(s[0]);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// The scheme of an address in lower case, read as Go's URL parser reads
// it: a letter, then letters, digits, '+', '-' or '.', up to a ':'. Empty
// when the address starts otherwise.
std::string schemeOf(std::string_view url) {
  if (url.empty() || !isLetterASCII(url[0])) return {};
  for (size_t i = 1; i < url.size(); ++i) {
    char c = url[i];
    if (c == ':') return lowerASCII(url.substr(0, i));
    if (!isLetterASCII(c) && !isDigitASCII(c) && c != '+' && c != '-' && c != '.') return {};
  }
  return {};
}

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The causes of a transfer that memory ran out for: in the room for the
// body as it arrives, and anywhere else around it.
const char kNoRoomForBody[] = "out of memory for the response body";
const char kNoRoomForTransfer[] = "out of memory for the transfer";

// The fields of a page download: the client's own, then the admin's, those
// that carry credentials only when `credentials` is on. Null when memory
// ran out.
curl_slist* pageHeaderList(const requestHeaders& headers, bool credentials) noexcept {
  curl_slist* list = nullptr;
  auto append = [&](const std::string& line) {
    curl_slist* longer = curl_slist_append(list, line.c_str());
    if (longer == nullptr) return false;
    list = longer;
    return true;
  };
  auto given = [&](std::string_view name) {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const requestHeader& h) { return sameHeaderName(h.Name, name); });
  };
  try {
    // "Name:" tells libcurl to leave out a field of its own: its "Accept",
    // "Expect" and "Proxy-Connection" go, unless the admin gives one. The
    // codings are asked for here rather than through libcurl, which would
    // decode them itself as the body streams in.
    bool whole = true;
    for (std::string_view own : {"Accept", "Expect", "Proxy-Connection"}) {
      if (!given(own)) whole = whole && append(std::string(own) + ":");
    }
    whole = whole && append("Accept-Encoding: " + std::string(kAcceptEncoding));
    for (const requestHeader& h : headers) {
      if (!credentials && isCredentialHeader(h.Name)) continue;
      // "Name;" is libcurl's way to send a field with an empty value.
      whole = whole && append(h.Value.empty() ? h.Name + ";" : h.Name + ": " + h.Value);
    }
    if (whole) return list;
  } catch (...) {
  }
  curl_slist_free_all(list);
  return nullptr;
}

}  // namespace

int64_t retryAfterTime(std::string_view value, std::time_t now) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (value.empty()) return 0;
  if (std::all_of(value.begin(), value.end(), isDigitASCII)) {
    // Seconds; a number too large for any clock is as good as a year.
    std::optional<uint64_t> seconds = decimalASCII(value, 366ULL * 24 * 3600);
    return static_cast<int64_t>(now) +
           static_cast<int64_t>(seconds ? *seconds : 366ULL * 24 * 3600);
  }
  // The three forms HTTP allows for a date, read in the C locale (the
  // program never sets another), all in GMT. (libcurl's curl_getdate is not
  // used: on 32-bit Debian it returns a 32-bit time_t, which this build's
  // 64-bit time_t cannot take.)
  static constexpr const char* kForms[] = {
      "%a, %d %b %Y %H:%M:%S GMT",  // Sun, 06 Nov 1994 08:49:37 GMT
      "%A, %d-%b-%y %H:%M:%S GMT",  // Sunday, 06-Nov-94 08:49:37 GMT
      "%a %b %e %H:%M:%S %Y",       // Sun Nov  6 08:49:37 1994
  };
  const std::string date(value);
  for (const char* form : kForms) {
    std::tm tm{};
    const char* end = strptime(date.c_str(), form, &tm);
    if (end == nullptr || *end != '\0') continue;
    const std::time_t when = timegm(&tm);
    return when <= 0 ? 0 : static_cast<int64_t>(when);
  }
  return 0;
}

std::string siteOf(const std::string& address) {
  CURLU* u = curl_url();
  if (u == nullptr) return address;
  std::string site = address;
  char* scheme = nullptr;
  char* host = nullptr;
  char* port = nullptr;
  if (curl_url_set(u, CURLUPART_URL, address.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    site = lowerASCII(scheme) + "://" + lowerASCII(host) + ":" + port;
  }
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(u);
  return site;
}

std::string formEncode(formFields fields) {
  std::stable_sort(fields.begin(), fields.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  auto escape = [](std::string& out, std::string_view s) {
    for (unsigned char c : s) {
      if (isLetterASCII(static_cast<char>(c)) || isDigitASCII(static_cast<char>(c))) {
        out += static_cast<char>(c);
      } else if (c == '-' || c == '.' || c == '_' || c == '~') {
        out += static_cast<char>(c);
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        out += upperHexDigit(c >> 4);
        out += upperHexDigit(c);
      }
    }
  };
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    escape(out, name);
    out += '=';
    escape(out, value);
  }
  return out;
}

struct httpClient::State {
  httpLimits Limits;
  CURL* Curl = nullptr;
  // A page download's fields: at the origin of the call's first address,
  // and elsewhere (without the admin's credentials).
  curl_slist* GetHeaders = nullptr;
  curl_slist* ForeignGetHeaders = nullptr;
  curl_slist* PostHeaders = nullptr;
  curl_slist* TextPostHeaders = nullptr;
  // The fields of this call's posts: a form's or a text's.
  curl_slist* BodyHeaders = nullptr;
  bool EnvRead = false;
  proxyVariables Proxies;
  char ErrorBuffer[CURL_ERROR_SIZE] = {};

  // Per call.
  std::chrono::steady_clock::time_point Deadline;

  // Per request.
  std::string Body;
  size_t LastBodySize = 0;  // as received, for the room of the next
  long BodyUnneeded = 0;    // for the whole call
  size_t Skipped = 0;
  bool BodyTooLarge = false;
  // Why a callback of ours gave up, when it was for a fault of its own (an
  // exception it caught); libcurl knows only that it did.
  const char* CallbackFailure = nullptr;
  bool HandshakeTimedOut = false;
  const httpProgress* ProgressHook = nullptr;  // the call's
  std::string Abandoned;                       // the hook's cause, once it gave one
  bool TLS = false;
  std::vector<curl_socket_t> Sockets;  // opened for this request
  std::optional<std::chrono::steady_clock::time_point> TCPUp;
  // Per call: whether a byte of a request went out to the server.
  bool RequestWritten = false;

  ~State() {
    if (Curl != nullptr) curl_easy_cleanup(Curl);
    curl_slist_free_all(GetHeaders);
    curl_slist_free_all(ForeignGetHeaders);
    curl_slist_free_all(PostHeaders);
    curl_slist_free_all(TextPostHeaders);
  }

  // Runs the work of a libcurl callback, which must let no exception
  // through libcurl's C frames: one that escapes `work` is caught, noted as
  // the cause of the transfer's failure (`noRoom` for memory that ran out),
  // and `abandon` given to libcurl, which then ends the transfer.
  template <class R, class Work>
  static R guarded(State* s, const char* noRoom, R abandon, Work work) noexcept {
    try {
      return work();
    } catch (const std::bad_alloc&) {
      s->CallbackFailure = noRoom;
    } catch (...) {
      s->CallbackFailure = "unexpected error in the transfer";
    }
    return abandon;
  }

  static size_t onWrite(char* data, size_t size, size_t count, void* p) noexcept {
    auto* s = static_cast<State*>(p);
    return guarded(s, kNoRoomForBody, size_t{0}, [&] { return s->receive(data, size * count); });
  }

  size_t receive(const char* data, size_t n) {
    if (BodyUnneeded != 0) {
      long status = 0;
      curl_easy_getinfo(Curl, CURLINFO_RESPONSE_CODE, &status);
      if (status == BodyUnneeded) {
        // Read past, so that the connection can serve the next request,
        // but no further than a kept body could go.
        Skipped += n;
        return Skipped > Limits.MaxBody ? 0 : n;
      }
    }
    if (n > Limits.MaxBody - std::min(Limits.MaxBody, Body.size())) {
      BodyTooLarge = true;
      return 0;
    }
    if (Body.empty()) {
      // The body arrives in pieces of a few KiB: room for all of it at
      // once when its length is announced, else for as much as the last
      // body took (the pages of a cycle are much alike). Room not written
      // to costs no memory.
      curl_off_t length = -1;
      curl_easy_getinfo(Curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      size_t room = length > 0 ? static_cast<size_t>(length) : LastBodySize + LastBodySize / 8;
      Body.reserve(std::min(std::max(room, n), Limits.MaxBody));
    }
    Body.append(data, n);
    return n;
  }

  // libcurl bounds only the whole connection set-up, and its connect timer
  // starts only once TLS is done too. So the sockets it opens for a request
  // are watched here: once one of them is connected and TLS has not yet
  // finished, the handshake may take at most limits.tlsHandshake.
  static curl_socket_t onOpenSocket(void* p, curlsocktype, curl_sockaddr* a) noexcept {
    auto* s = static_cast<State*>(p);
    curl_socket_t fd = socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
    if (fd == CURL_SOCKET_BAD) return fd;
    bool watched = guarded(s, kNoRoomForTransfer, false, [&] {
      s->Sockets.push_back(fd);
      return true;
    });
    if (watched) return fd;
    close(fd);
    return CURL_SOCKET_BAD;
  }

  static int onCloseSocket(void* p, curl_socket_t fd) noexcept {
    auto* s = static_cast<State*>(p);
    std::erase(s->Sockets, fd);  // takes no memory: cannot throw
    return close(fd);
  }

  // libcurl shows here what it wrote: a request's head and body count,
  // a proxy's CONNECT head and the TLS records around them do not.
  static int onDebug(CURL*, curl_infotype type, char* data, size_t size, void* p) noexcept {
    auto* s = static_cast<State*>(p);
    if (size == 0) return 0;
    if (type == CURLINFO_DATA_OUT) s->RequestWritten = true;
    if (type == CURLINFO_HEADER_OUT && !std::string_view(data, size).starts_with("CONNECT ")) {
      s->RequestWritten = true;
    }
    return 0;
  }

  static int onProgress(void* p, curl_off_t, curl_off_t dlnow, curl_off_t,
                        curl_off_t ulnow) noexcept {
    auto* s = static_cast<State*>(p);
    return guarded(s, kNoRoomForTransfer, 1, [&] { return s->progress(dlnow, ulnow); });
  }

  int progress(curl_off_t dlnow, curl_off_t ulnow) {
    // The caller decides what a running transfer means to it, and whether
    // it goes on.
    if (ProgressHook != nullptr && *ProgressHook) {
      if (std::string_view cause = (*ProgressHook)(); !cause.empty()) {
        Abandoned = cause;
        return 1;
      }
    }
    if (!TLS || dlnow > 0 || ulnow > 0 || Sockets.empty()) return 0;
    curl_off_t appconnect = 0;
    curl_easy_getinfo(Curl, CURLINFO_APPCONNECT_TIME_T, &appconnect);
    if (appconnect > 0) return 0;
    auto now = std::chrono::steady_clock::now();
    if (!TCPUp) {
      for (curl_socket_t fd : Sockets) {
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0) TCPUp = now;
      }
      return 0;
    }
    if (now - *TCPUp > Limits.TLSHandshake) {
      HandshakeTimedOut = true;
      return 1;
    }
    return 0;
  }

  void readEnvironment() {
    EnvRead = true;
    Proxies = proxyEnvironment();
    // Each replaces only its own default: the bundle file or the directory.
    if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') {
      curl_easy_setopt(Curl, CURLOPT_CAINFO, file);
    }
    if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != '\0') {
      curl_easy_setopt(Curl, CURLOPT_CAPATH, dir);
    }
  }

  // The Content-Encoding of the last answer, its fields joined by ", ".
  std::string contentEncoding() const {
    std::string codings;
    curl_header* h = nullptr;
    for (size_t i = 0;
         curl_easy_header(Curl, "Content-Encoding", i, CURLH_HEADER, -1, &h) == CURLHE_OK; ++i) {
      if (!codings.empty()) codings += ", ";
      codings += h->value;
      if (i + 1 >= h->amount) break;
    }
    return codings;
  }

  std::string totalTimeout() const {
    return "no complete response within " + std::to_string(Limits.Total.count()) + "s";
  }

  std::string cause(CURLcode code) const {
    if (CallbackFailure != nullptr) return CallbackFailure;
    if (BodyTooLarge)
      return "response body larger than " + std::to_string(Limits.MaxBody) + " bytes";
    // libcurl's time limit is what is left of the call's, so a time-out at
    // the deadline is the call's. (Its clock and ours may differ by a
    // little: hence the margin.)
    if (code == CURLE_OPERATION_TIMEDOUT &&
        Deadline - std::chrono::steady_clock::now() < std::chrono::milliseconds(100)) {
      return totalTimeout();
    }
    if (!Abandoned.empty()) return Abandoned;
    if (HandshakeTimedOut) {
      return "TLS handshake timeout after " + std::to_string(Limits.TLSHandshake.count()) + "s";
    }
    if (code == CURLE_OPERATION_TIMEDOUT &&
        std::strncmp(ErrorBuffer, "Operation too slow", 18) == 0) {
      return "no data received for " + std::to_string(Limits.Stall.count()) + "s";
    }
    return lowerFirst(ErrorBuffer[0] != '\0' ? ErrorBuffer : curl_easy_strerror(code));
  }

  // One request on the shared handle. `form` is null for a GET, which goes
  // with the admin's credentials only at `home`, the origin of the call's
  // first address.
  Result<httpResponse> perform(const std::string& url, const std::string* form, bool home) {
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) return fail(totalTimeout());
    curl_easy_setopt(Curl, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    std::string proxy = proxyFor(Proxies, url);
    curl_easy_setopt(Curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(Curl, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(Curl, CURLOPT_NOPROXY, proxy.empty() ? "*" : "");
    // libcurl sends a request again on a new connection when the reused
    // one it went out on closes before a byte of the answer: for a GET that
    // saves a page, but a form post may have been taken before the close,
    // and a chat message would then arrive twice. A post goes out on a
    // connection of its own that is closed after it, so libcurl never
    // repeats it; the handle keeps these options, so a GET sets them back
    // and page downloads keep reusing their connections.
    const long ownConnection = form == nullptr ? 0L : 1L;
    curl_easy_setopt(Curl, CURLOPT_FRESH_CONNECT, ownConnection);
    curl_easy_setopt(Curl, CURLOPT_FORBID_REUSE, ownConnection);
    if (form == nullptr) {
      curl_easy_setopt(Curl, CURLOPT_HTTPGET, 1L);
      curl_easy_setopt(Curl, CURLOPT_HTTPHEADER, home ? GetHeaders : ForeignGetHeaders);
    } else {
      curl_easy_setopt(Curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form->size()));
      curl_easy_setopt(Curl, CURLOPT_COPYPOSTFIELDS, form->c_str());
      curl_easy_setopt(Curl, CURLOPT_HTTPHEADER, BodyHeaders);
    }
    TLS = schemeOf(url) == "https";
    Body.clear();
    BodyTooLarge = false;
    CallbackFailure = nullptr;
    HandshakeTimedOut = false;
    Abandoned.clear();
    ErrorBuffer[0] = '\0';
    Sockets.clear();
    TCPUp.reset();
    Skipped = 0;
    CURLcode code = curl_easy_perform(Curl);
    httpResponse r;
    curl_easy_getinfo(Curl, CURLINFO_RESPONSE_CODE, &r.Status);
    if (curl_header* h = nullptr;
        curl_easy_header(Curl, "Retry-After", 0, CURLH_HEADER, -1, &h) == CURLHE_OK) {
      r.RetryAt = retryAfterTime(h->value, std::time(nullptr));
    }
    if (BodyUnneeded != 0 && r.Status == BodyUnneeded) {
      // The answer is known once its status line is in; what happens to
      // the body after it changes nothing.
      Body = std::string();
      return r;
    }
    if (code != CURLE_OK) {
      // What came of the body goes now, not with the next one: memory that
      // ran out for this body should not be missing for the next page.
      Body = std::string();
      return fail(cause(code));
    }
    LastBodySize = Body.size();
    // libcurl hands over the body as it travelled: its codings are undone
    // here, in one piece.
    Result<std::string> decoded = decodeBody(std::move(Body), contentEncoding(), Limits.MaxBody);
    Body = std::string();
    if (!decoded) {
      // An answer other than 200 is a refusal, and its status says what
      // went wrong: a body that does not decode (an error page wrongly
      // labelled gzip, say) is left out rather than failing the call in
      // its place.
      if (r.Status != 200) return r;
      return std::unexpected(std::move(decoded.error()));
    }
    r.Body = std::move(*decoded);
    return r;
  }

  // A whole call: the first request and the redirects it leads to. A post
  // sends `form` with the fields `bodyHeaders`.
  httpResult<httpResponse> call(const char* op, std::string url, std::optional<std::string> form,
                                std::string_view secret, long unneeded,
                                const httpProgress& progress, curl_slist* bodyHeaders = nullptr) {
    // What is written out loses the passwords of the addresses involved
    // (libcurl quotes a proxy address in some causes) and the token.
    const std::string first = url;
    auto hide = [&](std::string text) {
      for (std::string_view address :
           {std::string_view(first), std::string_view(url), std::string_view(Proxies.HTTPProxy),
            std::string_view(Proxies.HTTPSProxy)}) {
        text = maskPassword(std::move(text), address);
      }
      return maskToken(std::move(text), secret);
    };
    auto error = [&](const std::string& why) {
      httpError e;
      e.Text = std::string(op) + " " + quote(hide(url)) + ": " + hide(why);
      e.RequestWritten = RequestWritten;
      return std::unexpected<httpError>(std::move(e));
    };
    if (Curl == nullptr) return error("cannot create a curl handle");
    if (!EnvRead) readEnvironment();
    BodyUnneeded = unneeded;
    BodyHeaders = bodyHeaders;
    ProgressHook = &progress;
    RequestWritten = false;
    Deadline = std::chrono::steady_clock::now() + Limits.Total;
    // The room for a body is looked after where it is taken; this catches
    // memory running out for the little the rest takes.
    try {
      for (int made = 1;; ++made) {
        // libcurl would guess "http" for an address without a scheme, in
        // clear text and past the proxy rules, and it speaks more protocols
        // than these two.
        if (std::string scheme = schemeOf(url); scheme != "http" && scheme != "https") {
          return error("unsupported protocol scheme " + quote(scheme));
        }
        // libcurl's own rule for credentials across redirects does not
        // apply to redirects followed here: a cookie or a password goes
        // only where the call began.
        const bool home = made == 1 || sameOrigin(first, url);
        Result<httpResponse> r = perform(url, form ? &*form : nullptr, home);
        if (!r) return error(r.error().Text);
        char* location = nullptr;
        curl_easy_getinfo(Curl, CURLINFO_REDIRECT_URL, &location);
        if (!isRedirect(r->Status) || location == nullptr) return std::move(*r);
        if (made >= Limits.MaxRequests) {
          return error("stopped after " + std::to_string(Limits.MaxRequests) + " redirects");
        }
        std::string next = location;
        if (r->Status == 301 || r->Status == 302 || r->Status == 303) form.reset();
        url = std::move(next);
      }
    } catch (const std::bad_alloc&) {
      return error(kNoRoomForTransfer);
    }
  }
};

httpClient::httpClient(httpLimits limits) : state_(std::make_unique<State>()) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  State& s = *state_;
  s.Limits = limits;
  s.Curl = curl_easy_init();
  if (s.Curl == nullptr) return;
  // Removing curl's "Accept", "Expect" and "Proxy-Connection" leaves only
  // Host, User-Agent, Accept-Encoding and, for a POST, the body's fields.
  s.GetHeaders = pageHeaderList({}, true);
  s.ForeignGetHeaders = pageHeaderList({}, false);
  const std::string acceptEncoding = "Accept-Encoding: " + std::string(kAcceptEncoding);
  auto postHeaders = [&](const char* contentType) {
    curl_slist* list = nullptr;
    for (const char* h :
         {"Accept:", "Expect:", "Proxy-Connection:", acceptEncoding.c_str(), contentType}) {
      list = curl_slist_append(list, h);
    }
    return list;
  };
  s.PostHeaders = postHeaders("Content-Type: application/x-www-form-urlencoded");
  s.TextPostHeaders = postHeaders("Content-Type: text/plain; charset=utf-8");
  CURL* c = s.Curl;
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, s.ErrorBuffer);
  curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::chrono::milliseconds(limits.Connect).count()));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.Stall.count()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &State::onWrite);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &s);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &State::onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &s);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, &State::onDebug);
  curl_easy_setopt(c, CURLOPT_DEBUGDATA, &s);
  curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &State::onOpenSocket);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &s);
  curl_easy_setopt(c, CURLOPT_CLOSESOCKETFUNCTION, &State::onCloseSocket);
  curl_easy_setopt(c, CURLOPT_CLOSESOCKETDATA, &s);
}

httpClient::~httpClient() = default;

httpResult<httpResponse> httpClient::get(const std::string& url, const httpProgress& progress) {
  return state_->call("Get", url, std::nullopt, {}, 0, progress);
}

Result<void> httpClient::setPageHeaders(const requestHeaders& headers) {
  curl_slist* home = pageHeaderList(headers, true);
  curl_slist* foreign = home == nullptr ? nullptr : pageHeaderList(headers, false);
  if (foreign == nullptr) {
    curl_slist_free_all(home);
    return fail("out of memory for the request headers");
  }
  curl_slist_free_all(state_->GetHeaders);
  curl_slist_free_all(state_->ForeignGetHeaders);
  state_->GetHeaders = home;
  state_->ForeignGetHeaders = foreign;
  return {};
}

httpResult<httpResponse> httpClient::postForm(const std::string& url, const formFields& fields,
                                              std::string_view secret, long bodyUnneeded,
                                              const httpProgress& progress) {
  return state_->call("Post", url, formEncode(fields), secret, bodyUnneeded, progress,
                      state_->PostHeaders);
}

httpResult<httpResponse> httpClient::postText(const std::string& url, const std::string& text,
                                              const httpProgress& progress) {
  return state_->call("Post", url, text, {}, 0, progress, state_->TextPostHeaders);
}

httpClient& processClient() {
  static httpClient client;
  return client;
}
