#pragma once
// Certificates made at run time for TLS tests: a CA that issues server certificates for
// chosen names, and self-issued certificates that no CA vouches for.
//
//   quarn::test::TestCa ca;
//   auto trusted = ca.issue({"127.0.0.1", "localhost"});
//   auto stranger = quarn::test::self_signed({"127.0.0.1"});
//   // trust ca.certificate_pem(); serve with trusted.certificate_pem / trusted.key_pem
#include <memory>
#include <string>
#include <vector>

namespace quarn::test {

// What a TLS server presents: its certificate and private key, both PEM.
struct TlsIdentity {
  std::string certificate_pem;
  std::string key_pem;
};

class TestCa {
public:
  TestCa();
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  // The CA certificate, PEM: what a client trusts.
  const std::string& certificate_pem() const { return certificate_pem_; }

  // A server certificate signed by this CA. Entries of `hosts` that read as IP addresses
  // become IP subjectAltNames, the others DNS names.
  TlsIdentity issue(const std::vector<std::string>& hosts);

private:
  struct Keys;
  std::unique_ptr<Keys> keys_;
  std::string certificate_pem_;
  long next_serial_ = 2;
};

// A server certificate for `hosts` issued by itself.
TlsIdentity self_signed(const std::vector<std::string>& hosts);

}  // namespace quarn::test
