// Test support: TLS certificates made at run time with OpenSSL, for the HTTPS
// variant of HttpServer. Nothing is read from or written to a fixed location.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

struct TestCertificate {
  std::unique_ptr<X509, X509Free> certificate;
  std::unique_ptr<EVP_PKEY, KeyFree> key;
};

// A server certificate (P-256, SHA-256, valid from an hour ago for a day) for the
// given names (IP addresses become IP names, the rest DNS names). Signed by the
// process's test authority (see testCaBundlePath in http_server.h) when
// signedByTestCa, else self-signed. Throws std::runtime_error when OpenSSL fails.
TestCertificate makeServerCertificate(const std::vector<std::string>& names, bool signedByTestCa);
