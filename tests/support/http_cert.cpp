/*
 * Builds P-256 certificates in memory with OpenSSL, either self-signed or signed by a test
 * authority that is made on first use and then shared. newCertificate fills in the common fields,
 * its callers add their own extensions, and signing comes last because the signature covers all of
 * that. The authority's certificate is also written as PEM to a temporary file, which is removed
 * when the static authority is destroyed.
 */
#include "support/http_cert.h"

#include <arpa/inet.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "support/http_server.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    throw std::runtime_error(std::string("test certificate: ") + what);
  }
}

std::unique_ptr<EVP_PKEY, KeyFree> newKey() {
  std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_EC_gen("P-256"));
  check(key != nullptr, "EC key");
  return key;
}

// Sixteen bytes hold the larger result, an IPv6 address. Only the success of the parse matters,
// not the bytes.
bool isIpAddress(const std::string& name) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, name.c_str(), buffer) == 1 || inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

// For a self-signed certificate, `issuer` is the certificate itself. X509_add_ext stores a copy,
// so the extension is freed here in any case, before the check that may throw.
void addExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  check(extension != nullptr, "extension");
  int added = X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
  check(added == 1, "adding extension");
}

// issuer null: self-signed. The caller adds its extensions and signs.
std::unique_ptr<X509, X509Free> newCertificate(EVP_PKEY* key, const std::string& commonName, X509* issuer) {
  std::unique_ptr<X509, X509Free> certificate(X509_new());
  check(certificate != nullptr, "X509_new");
  X509* cert = certificate.get();
  // The field holds the version less one: 2 means X.509 v3, which extensions need.
  check(X509_set_version(cert, 2) == 1, "version");
  unsigned char serial[16];
  check(RAND_bytes(serial, sizeof serial) == 1, "serial");
  serial[0] &= 0x7F;  // a positive serial number
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  check(number != nullptr, "serial number");
  // Fills the certificate's own serial field, so the returned pointer is not a second object to
  // free.
  ASN1_INTEGER* asn1Serial = BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert));
  BN_free(number);
  check(asn1Serial != nullptr, "serial field");
  check(X509_gmtime_adj(X509_getm_notBefore(cert), -3600) != nullptr, "not before");
  check(X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600) != nullptr, "not after");
  check(X509_set_pubkey(cert, key) == 1, "public key");
  X509_NAME* name = X509_get_subject_name(cert);
  check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Quillmark tests"),
                                   -1, -1, 0) == 1,
        "organisation");
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                                   -1, -1, 0) == 1,
        "common name");
  X509* signer = issuer != nullptr ? issuer : cert;
  check(X509_set_issuer_name(cert, X509_get_subject_name(signer)) == 1, "issuer");
  // The identifier is a hash of the certificate's public key, so the key must be set by now.
  addExtension(cert, signer, NID_subject_key_identifier, "hash");
  if (issuer != nullptr) {
    // Taken from the issuer's subject key identifier, which the authority has because
    // newCertificate made it too.
    addExtension(cert, signer, NID_authority_key_identifier, "keyid:always");
  }
  return certificate;
}

// X509_sign returns the signature's size, hence the test for more than 0 rather than for 1.
void sign(X509* certificate, EVP_PKEY* key) { check(X509_sign(certificate, key, EVP_sha256()) > 0, "signing"); }

struct TestAuthority {
  TestCertificate ca;
  std::string pemPath;
  ~TestAuthority() {
    if (!pemPath.empty()) {
      (void)unlink(pemPath.c_str());  // a leftover file in the temporary folder harms nothing
    }
  }
};

// If the set-up throws, call_once leaves the flag unset and the next caller runs it again.
TestAuthority& authority() {
  static TestAuthority made;
  static std::once_flag once;
  std::call_once(once, [] {
    made.ca.key = newKey();
    made.ca.certificate = newCertificate(made.ca.key.get(), "Quillmark test authority", nullptr);
    X509* cert = made.ca.certificate.get();
    addExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    sign(cert, made.ca.key.get());

    std::string pattern = (std::filesystem::temp_directory_path() / "qm-test-ca-XXXXXX").string();
    // mkstemp replaces the X's in place, so `pattern` holds the real path afterwards.
    int fd = mkstemp(pattern.data());
    check(fd >= 0, "CA file");
    FILE* file = fdopen(fd, "w");
    check(file != nullptr, "CA file stream");
    bool written = PEM_write_X509(file, cert) == 1;
    // Closing flushes buffered data, so a write error may show only here; it also closes `fd`.
    bool closed = std::fclose(file) == 0;
    check(written && closed, "CA file contents");
    made.pemPath = pattern;
  });
  return made;
}

}  // namespace

TestCertificate makeServerCertificate(const std::vector<std::string>& names, bool signedByTestCa) {
  TestCertificate made;
  made.key = newKey();
  // Without names, the address serves as common name only and no alternative names are added.
  std::string commonName = names.empty() ? "127.0.0.1" : names.front();
  TestAuthority* issuer = signedByTestCa ? &authority() : nullptr;
  X509* issuerCert = issuer != nullptr ? issuer->ca.certificate.get() : nullptr;
  EVP_PKEY* issuerKey = issuer != nullptr ? issuer->ca.key.get() : made.key.get();
  made.certificate = newCertificate(made.key.get(), commonName, issuerCert);
  X509* cert = made.certificate.get();
  X509* signer = issuerCert != nullptr ? issuerCert : cert;

  std::string alternatives;
  for (const std::string& name : names) {
    if (!alternatives.empty()) {
      alternatives += ",";
    }
    alternatives += (isIpAddress(name) ? "IP:" : "DNS:") + name;
  }
  if (!alternatives.empty()) {
    addExtension(cert, signer, NID_subject_alt_name, alternatives);
  }
  addExtension(cert, signer, NID_basic_constraints, "CA:FALSE");
  addExtension(cert, signer, NID_ext_key_usage, "serverAuth");
  sign(cert, issuerKey);
  return made;
}

// The first call may be what creates the authority and its file.
std::string testCaBundlePath() { return authority().pemPath; }
