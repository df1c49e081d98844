/*
 * Builds a self-signed EC P-256 CA certificate with OpenSSL, writes it as PEM into a temporary
 * directory the CA owns, and signs server certificates with the CA key. make_certificate fills in
 * the fields common to both kinds, add_extension adds the rest, and signing comes last because the
 * signature covers every extension added before it.
 */
#include "fakes/test_ca.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <stdexcept>

namespace orvane::fakes {
namespace {

// Turns any OpenSSL failure into an exception, so a broken setup fails the test instead of
// yielding a half-built certificate.
void require(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("test CA: ") + what);
    }
}

PkeyPtr make_key() {
    PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    require(key != nullptr, "key generation");
    return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    require(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

X509Ptr make_certificate(EVP_PKEY* subject_key, const std::string& common_name, X509* issuer_cert) {
    X509Ptr cert(X509_new());
    require(cert != nullptr, "certificate");
    // Version numbers are zero-based, so 2 marks an X.509 v3 certificate, the version that carries
    // extensions.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    require(RAND_bytes(serial, sizeof serial) == 1, "serial");
    // DER integers are two's complement, so clearing the top bit keeps the serial positive.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // Valid from an hour before now (-3600 s) to a day after it (86400 s).
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_set_pubkey(cert.get(), subject_key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                               0);
    // With no issuer the certificate names itself as issuer, which is what makes the CA
    // self-signed.
    X509_set_issuer_name(cert.get(), issuer_cert ? X509_get_subject_name(issuer_cert) : name);
    return cert;
}

} // namespace

TestCa::TestCa(std::string name) : m_key(make_key()) {
    m_certificate = make_certificate(m_key.get(), name, nullptr);
    X509* cert = m_certificate.get();
    add_extension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    // The "hash" key identifier is what "keyid:always" in issue_server copies into each server
    // certificate.
    add_extension(cert, cert, NID_subject_key_identifier, "hash");
    require(X509_sign(cert, m_key.get(), EVP_sha256()) > 0, "signing the CA");

    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    // The memory BIO's data is not null-terminated, so it is copied by its length.
    const long size = BIO_get_mem_data(bio, &data);
    m_pem.assign(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    m_pem_file = m_dir / "test-ca.pem";
    testing::write_file(m_pem_file, m_pem);
}

const TestCa& TestCa::shared() {
    // Made once, on the first call, with thread-safe initialization, and kept until the program
    // exits.
    static const TestCa ca;
    return ca;
}

ServerIdentity TestCa::issue_server(const std::string& names) const {
    ServerIdentity identity{nullptr, make_key()};
    // The common name is fixed; host name checks go by the subjectAltName list in `names`.
    identity.certificate = make_certificate(identity.key.get(), "localhost", m_certificate.get());
    X509* cert = identity.certificate.get();
    add_extension(cert, m_certificate.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert, m_certificate.get(), NID_key_usage, "critical,digitalSignature");
    add_extension(cert, m_certificate.get(), NID_ext_key_usage, "serverAuth");
    add_extension(cert, m_certificate.get(), NID_subject_alt_name, names.c_str());
    add_extension(cert, m_certificate.get(), NID_authority_key_identifier, "keyid:always");
    require(X509_sign(cert, m_key.get(), EVP_sha256()) > 0, "signing the server certificate");
    return identity;
}

} // namespace orvane::fakes
