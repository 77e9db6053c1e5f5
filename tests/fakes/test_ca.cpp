/*
 * Builds a throwaway CA by running openssl through the shell. The steps are: a temporary folder
 * from mkdtemp, an extensions file, a self-signed P-256 CA, a server key and signing request, the
 * server certificate signed by the CA, and a trust folder holding a rehashed copy of the CA. Each
 * step runs only if the one before succeeded. Any failure removes the whole folder and returns
 * nothing.
 */
#include "test_ca.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fakes {

namespace {

// All output is discarded; the result is true only for exit status 0.
bool run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

std::optional<TestCa> make_test_ca(const std::string& parent) {
  std::string pattern = parent + "/lumvo-ca.XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so pattern becomes the new folder's path.
  if (!mkdtemp(pattern.data())) return std::nullopt;
  TestCa ca{pattern, pattern + "/ca.pem", pattern + "/server.pem", pattern + "/server.key",
            pattern + "/trust"};
  const std::string& d = ca.dir;  // made by mkdtemp: no characters a shell would read
  {
    std::ofstream ext(d + "/server.ext");
    ext << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
           "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n";
  }
  bool ok =
      run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + d +
          "/ca.key -out " + d + "/ca.pem -days 2 -subj /CN=Lumvo-Test-CA -addext " +
          "basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign") &&
      run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + d +
          "/server.key -out " + d + "/server.csr -subj /CN=127.0.0.1") &&
      run("openssl x509 -req -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d +
          "/ca.key -CAcreateserial -out " + d + "/server.pem -days 2 -extfile " + d +
          "/server.ext") &&
      run("mkdir " + ca.trust_dir + " && cp " + ca.ca_file + " " + ca.trust_dir +
          "/ca.pem && openssl rehash " + ca.trust_dir);
  if (!ok) {
    remove_test_ca(ca);
    return std::nullopt;
  }
  return ca;
}

// Errors are ignored, so a folder that is already gone is no failure.
void remove_test_ca(const TestCa& ca) {
  std::error_code ignored;
  std::filesystem::remove_all(ca.dir, ignored);
}

}  // namespace fakes
