/*
 * Makes P-256 keys and X.509 certificates through OpenSSL for TLS tests. make_certificate builds
 * and signs both kinds: the self-issued authority certificate and the server certificates. TestCa
 * keeps its key and certificate and signs the identities that issue returns, each with the next
 * serial. self_signed signs a server certificate with its own key. The unique_ptr deleters free
 * the OpenSSL objects on every path, including the exceptions that require throws.
 */
#include "tests/support/test_ca.hpp"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace quarn::test {

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Certificate = std::unique_ptr<X509, X509Free>;

// Every OpenSSL failure here becomes a runtime_error whose text starts with "test CA: ".
void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

Pkey new_key() {
  Pkey key(EVP_EC_gen("P-256"));
  require(key != nullptr, "key generation");
  return key;
}

bool is_ip_address(const std::string& host) {
  // 16 bytes holds an IPv6 address, the larger of the two forms.
  unsigned char buffer[16];
  return ::inet_pton(AF_INET, host.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

void add_extension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  // With no config database the values must be literal; X509V3_set_ctx then gives the issuer and
  // subject that "hash" and "keyid:always" read their keys from.
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  require(extension != nullptr, "extension");
  X509_add_ext(certificate, extension, -1);
  // X509_add_ext adds a copy, so the local extension is freed here.
  X509_EXTENSION_free(extension);
}

// Signed by `issuer_key`; a null `issuer` means the certificate issues itself.
Certificate make_certificate(const std::string& common_name, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key,
                             long serial, bool authority, const std::vector<std::string>& hosts) {
  Certificate certificate(X509_new());
  require(certificate != nullptr, "certificate");
  X509* c = certificate.get();
  // The version field is zero-based, so 2 means X.509 v3.
  X509_set_version(c, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
  // Valid from one hour ago to seven days ahead, so a slightly skewed clock still accepts it.
  X509_gmtime_adj(X509_getm_notBefore(c), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c), 7L * 24 * 3600);
  X509_set_pubkey(c, key);
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                             -1, 0);
  // The signer supplies the issuer name and the key identifiers; a self-issued certificate is its
  // own signer.
  X509* signer = issuer != nullptr ? issuer : c;
  X509_set_issuer_name(c, X509_get_subject_name(signer));
  if (authority) {
    add_extension(c, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(c, signer, NID_subject_key_identifier, "hash");
  } else {
    add_extension(c, signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(c, signer, NID_key_usage, "critical,digitalSignature");
    add_extension(c, signer, NID_ext_key_usage, "serverAuth");
    // Only certificates with an issuer get the authority key identifier, which names the CA's
    // subject key identifier added for authority certificates.
    if (issuer != nullptr) add_extension(c, signer, NID_authority_key_identifier, "keyid:always");
    std::string names;
    for (const auto& host : hosts) {
      if (!names.empty()) names += ',';
      names += (is_ip_address(host) ? "IP:" : "DNS:") + host;
    }
    if (!names.empty()) add_extension(c, signer, NID_subject_alt_name, names);
  }
  // Signing comes last because the signature covers every field set above.
  require(X509_sign(c, issuer_key, EVP_sha256()) > 0, "signature");
  return certificate;
}

template <typename Write>
std::string to_pem(Write write) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  require(bio != nullptr && write(bio.get()), "PEM");
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  // The memory BIO's data is not NUL-terminated, so the length it reports is used; the string
  // copies the bytes before the BIO is freed.
  return std::string(data, static_cast<std::size_t>(length));
}

std::string pem_of(X509* certificate) {
  return to_pem([&](BIO* bio) { return PEM_write_bio_X509(bio, certificate) == 1; });
}

std::string pem_of(EVP_PKEY* key) {
  return to_pem(
      [&](BIO* bio) { return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1; });
}

// The first host becomes the common name, and "server" is used when there are no hosts.
std::string common_name_of(const std::vector<std::string>& hosts) { return hosts.empty() ? "server" : hosts.front(); }

}  // namespace

struct TestCa::Keys {
  Pkey key;
  Certificate certificate;
};

TestCa::TestCa() : keys_(std::make_unique<Keys>()) {
  keys_->key = new_key();
  // The CA is self-issued with serial 1 and has no subjectAltName.
  keys_->certificate = make_certificate("quarn test CA", keys_->key.get(), nullptr, keys_->key.get(), 1, true, {});
  certificate_pem_ = pem_of(keys_->certificate.get());
}

TestCa::~TestCa() = default;

TlsIdentity TestCa::issue(const std::vector<std::string>& hosts) {
  const Pkey key = new_key();
  // next_serial_ increases with each call, so certificates issued by one TestCa have different
  // serials.
  const Certificate certificate = make_certificate(common_name_of(hosts), key.get(), keys_->certificate.get(),
                                                   keys_->key.get(), next_serial_++, false, hosts);
  return {pem_of(certificate.get()), pem_of(key.get())};
}

TlsIdentity self_signed(const std::vector<std::string>& hosts) {
  const Pkey key = new_key();
  // Not an authority and signed with its own key, so it carries no authority key identifier.
  const Certificate certificate =
      make_certificate(common_name_of(hosts), key.get(), nullptr, key.get(), 1, false, hosts);
  return {pem_of(certificate.get()), pem_of(key.get())};
}

}  // namespace quarn::test
