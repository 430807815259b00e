#include "support/certs.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace testsupport {

namespace {

// Runs an openssl command line (quiet), reporting a failure to the test.
bool openssl(const std::string& args) {
  std::string command = "openssl " + args + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) {
    ADD_FAILURE() << "failed: " << command;
    return false;
  }
  return true;
}

void write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

const char kKeyArgs[] = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vandrel-tmp-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "cannot make a directory like " << pattern;
    return;
  }
  // Readable by others: nginx workers may run as another user.
  chmod(pattern.c_str(), 0755);
  path_ = pattern;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  // A test may have left a directory read-only, whose entries a user other
  // than root could then not remove.
  std::error_code ignored;
  chmod(path_.c_str(), 0755);
  for (const auto& e : std::filesystem::recursive_directory_iterator(path_, ignored)) {
    if (e.is_directory(ignored)) chmod(e.path().c_str(), 0755);
  }
  std::filesystem::remove_all(path_, ignored);
}

Certs::Certs() {
  char pattern[] = "/tmp/vandrel-certs-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    ADD_FAILURE() << "cannot make a certificate directory";
    return;
  }
  chmod(pattern, 0755);
  dir_ = pattern;
  caFile_ = dir_ + "/ca.pem";
  caKey_ = dir_ + "/ca.key";
  caDir_ = dir_ + "/cadir";
  if (!openssl("req -x509 -new" + std::string(kKeyArgs) + " -keyout " + caKey_ + " -out " +
               caFile_ +
               " -days 2 -subj '/CN=vandrel test CA'"
               " -addext basicConstraints=critical,CA:TRUE"
               " -addext keyUsage=critical,keyCertSign,cRLSign")) {
    return;
  }
  std::error_code ec;
  std::filesystem::create_directory(caDir_, ec);
  std::filesystem::copy_file(caFile_, caDir_ + "/ca.pem", ec);
  if (ec) ADD_FAILURE() << "cannot copy the CA: " << ec.message();
  openssl("rehash " + caDir_);
}

Certs::~Certs() {
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

Leaf Certs::leaf(const std::vector<std::string>& names) {
  std::string base = dir_ + "/leaf" + std::to_string(++leaves_);
  Leaf leaf{base + ".pem", base + ".key"};
  std::string san;
  for (const std::string& name : names) {
    bool ip = name.find_first_not_of("0123456789.") == std::string::npos ||
              name.find(':') != std::string::npos;
    // Appended piece by piece: `const char* + std::string&&` makes GCC 12
    // at -O3 warn about an overlapping copy that cannot happen (-Wrestrict).
    if (!san.empty()) san += ',';
    san += ip ? "IP:" : "DNS:";
    san += name;
  }
  write(base + ".ext", "subjectAltName=" + san +
                           "\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,"
                           "keyEncipherment\nextendedKeyUsage=serverAuth\n");
  std::string cn = names.empty() ? "leaf" : names.front();
  if (openssl("req -new" + std::string(kKeyArgs) + " -keyout " + leaf.keyFile + " -out " + base +
              ".csr -subj '/CN=" + cn + "'")) {
    openssl("x509 -req -in " + base + ".csr -CA " + caFile_ + " -CAkey " + caKey_ +
            " -set_serial " + std::to_string(1000 + leaves_) + " -days 2 -out " + leaf.certFile +
            " -extfile " + base + ".ext");
  }
  return leaf;
}

}  // namespace testsupport
