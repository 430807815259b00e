// Serves the 20 pages of a benchmark cycle from nginx on 127.0.0.1 over
// HTTPS (HTTP/2, gzip) for tools/bench-process, and answers its questions
// about the access log on standard input:
//
//   stdout at start:  "ca PATH", then "url URL" for each page, then "ready"
//   stdin "log":      one line per request so far, "protocol connection
//                     requests status uri gzip_ratio", then "end"
//   stdin "quit" or end of input: nginx is stopped and the program ends
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "pages.h"
#include "support/certs.h"
#include "support/nginx.h"

int main() {
  testsupport::Certs certs;
  testsupport::Nginx nginx(certs.leaf({"127.0.0.1"}));
  if (!nginx.running()) {
    std::cerr << "serve-pages: nginx did not start\n" << nginx.errorLog();
    return 1;
  }
  std::vector<std::string> pages = cyclePages();
  std::cout << "ca " << certs.caFile() << "\n";
  for (size_t i = 0; i < pages.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/page%02zu.html", i + 1);
    nginx.put(name + 1, pages[i]);
    std::cout << "url " << nginx.url(name) << "\n";
  }
  std::cout << "ready" << std::endl;

  for (std::string command; std::getline(std::cin, command);) {
    if (command == "quit") break;
    if (command == "log") {
      for (const testsupport::AccessEntry& e : nginx.accessLog()) {
        std::cout << e.protocol << ' ' << e.connection << ' ' << e.requests << ' ' << e.status
                  << ' ' << e.uri << ' ' << e.gzipRatio << '\n';
      }
      std::cout << "end" << std::endl;
    } else {
      std::cout << "unknown command" << std::endl;
    }
  }
  return 0;
}
