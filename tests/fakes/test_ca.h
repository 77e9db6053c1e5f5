#pragma once
// A certificate authority made for one test run, and a server certificate for
// 127.0.0.1 signed by it (made with the openssl command-line tool).

#include <optional>
#include <string>

namespace fakes {

struct TestCa {
  std::string dir;
  std::string ca_file;    // the CA certificate (PEM)
  std::string cert_file;  // the server certificate for IP 127.0.0.1
  std::string key_file;   // its key
  std::string trust_dir;  // a folder holding only the CA, hashed for lookup by subject
};

// Makes the files in a new folder under `parent`; none when openssl fails.
std::optional<TestCa> make_test_ca(const std::string& parent);

void remove_test_ca(const TestCa& ca);

}  // namespace fakes
