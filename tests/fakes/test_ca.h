// A certificate authority made at test time, and server certificates it issues for the fake
// services on 127.0.0.1. Nothing here is ever written into the repository: every run makes
// fresh keys.
#pragma once

#include "testing/temp_dir.h"

#include <filesystem>
#include <memory>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <string>

namespace orvane::fakes {

struct X509Deleter {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

struct ServerIdentity {
    X509Ptr certificate;
    PkeyPtr key;
};

class TestCa {
public:
    // A fresh CA with an EC P-256 key, valid from an hour ago for a day.
    explicit TestCa(std::string name = "Orvane Test CA");

    // The CA most tests trust; made on first use.
    static const TestCa& shared();

    // The names a server certificate is issued for unless a test names others.
    static constexpr char k_loopback_names[] = "DNS:localhost,IP:127.0.0.1";

    // A server certificate for `names` (a subjectAltName list) signed by this CA.
    ServerIdentity issue_server(const std::string& names = k_loopback_names) const;

    const std::string& pem() const { return m_pem; }
    // The CA certificate as a PEM file, for clients and SSL_CERT_FILE.
    const std::filesystem::path& pem_file() const { return m_pem_file; }

private:
    X509Ptr m_certificate;
    PkeyPtr m_key;
    std::string m_pem;
    testing::TempDir m_dir;
    std::filesystem::path m_pem_file;
};

} // namespace orvane::fakes
