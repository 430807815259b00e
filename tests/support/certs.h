// Throwaway certificates for TLS tests: a CA and leaf certificates signed by
// it, written to a temporary directory that disappears with the object.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct Leaf {
  std::string certFile;  // PEM, the leaf certificate
  std::string keyFile;   // PEM, its unencrypted private key
};

class Certs {
 public:
  Certs();  // makes the CA; a failure is reported as a test failure
  ~Certs();
  Certs(const Certs&) = delete;
  Certs& operator=(const Certs&) = delete;

  // A leaf for the given names: each a DNS name or an IP address.
  Leaf leaf(const std::vector<std::string>& names);

  const std::string& dir() const { return dir_; }
  // The CA certificate alone, for SSL_CERT_FILE.
  const std::string& caFile() const { return caFile_; }
  // A directory holding only the CA under its hash name, for SSL_CERT_DIR.
  const std::string& caDir() const { return caDir_; }

 private:
  std::string dir_;
  std::string caFile_;
  std::string caKey_;
  std::string caDir_;
  int leaves_ = 0;
};

// A new empty directory under $TMPDIR (or /tmp), mode 0755, removed with
// the object whatever modes its directories were left with.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace testsupport
