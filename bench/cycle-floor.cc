// The least a cycle over these pages can cost with the libraries the
// watcher is built on: one libcurl handle fetches every page over one
// HTTP/2 connection with TLS verified and gzip asked for, and libdeflate
// decodes each body into a buffer kept from page to page. Nothing else:
// no options, no parsing, no state, no log. tools/bench-process runs it
// beside the watcher, so that a cycle's CPU can be read against it.
//
//   cycle-floor URL...   (the CA in SSL_CERT_FILE, as for the watcher)
#include <curl/curl.h>
#include <libdeflate.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

size_t collectBody(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

// The size a gzip member says it decodes to (its last four bytes).
size_t memberSize(const std::string& body) {
  if (body.size() < 18) return 0;
  size_t n = 0;
  for (size_t i = 0; i < 4; ++i) {
    n |= size_t{static_cast<unsigned char>(body[body.size() - 4 + i])} << (8 * i);
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 1;
  CURL* curl = curl_easy_init();
  libdeflate_decompressor* decoder = libdeflate_alloc_decompressor();
  if (curl == nullptr || decoder == nullptr) return 1;
  curl_slist* headers = curl_slist_append(nullptr, "Accept-Encoding: gzip");
  std::string body;
  std::string page;
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collectBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  if (const char* ca = std::getenv("SSL_CERT_FILE")) curl_easy_setopt(curl, CURLOPT_CAINFO, ca);
  size_t decoded = 0;
  for (int i = 1; i < argc; ++i) {
    body.clear();
    curl_easy_setopt(curl, CURLOPT_URL, argv[i]);
    if (CURLcode code = curl_easy_perform(curl); code != CURLE_OK) {
      std::fprintf(stderr, "cycle-floor: %s: %s\n", argv[i], curl_easy_strerror(code));
      return 1;
    }
    size_t written = 0;
    page.resize(memberSize(body));
    if (libdeflate_gzip_decompress(decoder, body.data(), body.size(), page.data(), page.size(),
                                   &written) != LIBDEFLATE_SUCCESS) {
      std::fprintf(stderr, "cycle-floor: %s: not a gzip body of one member\n", argv[i]);
      return 1;
    }
    decoded += written;
  }
  std::fprintf(stderr, "%d pages, %zu bytes decoded\n", argc - 1, decoded);
  curl_slist_free_all(headers);
  libdeflate_free_decompressor(decoder);
  curl_easy_cleanup(curl);
  curl_global_cleanup();
  return 0;
}
