// The one HTTP client of the process: GET and form POST over libcurl, with
// our own redirect and certificate rules, and the proxy rules of proxy.h.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.h"
#include "headers.h"

// An exchange in which no byte arrives for this long fails.
inline constexpr std::chrono::seconds kHttpStallTime{120};
// A call (a request and the redirects it leads to) not done after this long
// fails, however steadily its bytes trickle in.
inline constexpr std::chrono::seconds kHttpTotalTime{600};
// A response body larger than this, as received or once decoded, fails.
inline constexpr size_t kHttpMaxBody = size_t{64} << 20;
// Setting up a connection, and within it a TLS handshake, is abandoned after these.
inline constexpr std::chrono::seconds kHttpConnectTime{30};
inline constexpr std::chrono::seconds kHttpHandshakeTime{10};
// One call makes at most this many requests, redirects included.
inline constexpr int kHttpMaxRequests = 10;

struct httpResponse {
  long Status = 0;
  std::string Body;
  // When the answer's Retry-After says to ask again (Unix seconds), 0
  // when it has none or one that does not read.
  int64_t RetryAt = 0;
};

// The time a Retry-After value names, given the time the answer came: a
// number of seconds after `now`, or an HTTP date in any of the forms HTTP
// allows. 0 for a value that does not read.
int64_t retryAfterTime(std::string_view value, std::time_t now);

// The site of an address: its scheme, host and port, in lower case and
// with the scheme's default port written out ("https://example.com:443").
// The address itself when it does not parse.
std::string siteOf(const std::string& address);

struct httpLimits {
  std::chrono::seconds Stall = kHttpStallTime;
  std::chrono::seconds Total = kHttpTotalTime;
  size_t MaxBody = kHttpMaxBody;
  std::chrono::seconds Connect = kHttpConnectTime;
  std::chrono::seconds TLSHandshake = kHttpHandshakeTime;
  int MaxRequests = kHttpMaxRequests;
};

// A call that failed: its line, and whether a byte of a request went out
// to the server (a proxy's CONNECT does not count). When none did, the
// server cannot have acted on the call, and making it again is safe.
struct httpError : errorLine {
  bool RequestWritten = false;
};

template <class T>
using httpResult = std::expected<T, httpError>;

using formFields = std::vector<std::pair<std::string, std::string>>;

// An application/x-www-form-urlencoded body: fields in ascending byte order
// of their names, "name=value" joined by "&"; A-Z a-z 0-9 - . _ ~ kept,
// blank as "+", every other byte as "%XX".
std::string formEncode(formFields fields);

// Asked by a call as its transfer runs: at least about once a second while
// it waits, and at once when a signal interrupts the wait. The caller's own
// work goes here (a service manager's keep-alive, say); an empty answer
// lets the transfer go on, any other abandons it, and the call then fails
// with that answer as its cause. Nothing is asked when the hook is empty.
using httpProgress = std::function<std::string_view()>;

class httpClient {
 public:
  // The environment (proxies, certificate locations) is read at this
  // client's first request.
  explicit httpClient(httpLimits limits = {});
  ~httpClient();
  httpClient(const httpClient&) = delete;
  httpClient& operator=(const httpClient&) = delete;

  // Only http and https addresses (the scheme in any letter case) are
  // requested; any other address fails before anything is sent, with the
  // cause `unsupported protocol scheme "ftp"` (the scheme in lower case,
  // "" when the address has none).
  // Both calls fail with one line: `Get "ADDRESS": cause` or `Post
  // "ADDRESS": cause`. The password of the address and of the proxies is
  // written as "***" there (maskPassword), in the address and in the cause.
  // Memory that runs out fails the call, never the process: "out of memory
  // for the response body" (as it arrives), "out of memory for the decoded
  // body", or "out of memory for the transfer" (anything else).
  // The body comes back decoded by its Content-Encoding; one that does not
  // decode fails the call when the status is 200, and is left out (the
  // response has its status and an empty body) otherwise, so that the
  // status of a refusal is what the caller sees.
  httpResult<httpResponse> get(const std::string& url, const httpProgress& progress = {});

  // The admin's fields (headers.h) for every later get(), after the
  // client's own: a User-Agent among them takes the place of the client's
  // "vandrel/VERSION", an Accept, Expect or Proxy-Connection is sent where
  // the client sends none, an empty value as an empty field. A redirect to
  // another origin (scheme, host or port, sameOrigin) than the call's
  // first address gets them without Cookie and Authorization; one back to
  // it gets them all again. postForm() never sends them. Fails only when
  // memory runs out ("out of memory for the request headers"), leaving
  // the fields as they were.
  Result<void> setPageHeaders(const requestHeaders& headers);

  // Posts the form-encoded fields. Every occurrence of `secret` in the
  // address and the cause of an error is replaced by "<token>" (maskToken).
  // When the final answer has status `bodyUnneeded` (0: none), its body is
  // neither kept nor needed: the response has that status and an empty
  // body even if the body then breaks off, stalls or exceeds the bound.
  httpResult<httpResponse> postForm(const std::string& url, const formFields& fields,
                                    std::string_view secret = {}, long bodyUnneeded = 0,
                                    const httpProgress& progress = {});

  // Posts `text` as text/plain in UTF-8, as postForm() posts a form (on a
  // connection of its own, without the admin's fields), its errors
  // `Post "ADDRESS": cause`.
  httpResult<httpResponse> postText(const std::string& url, const std::string& text,
                                    const httpProgress& progress = {});

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The client that the whole process shares.
httpClient& processClient();
