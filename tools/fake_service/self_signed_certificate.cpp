/*
 * Makes a P-256 key and a version 3 certificate that signs itself, then writes both to disk as
 * PEM. The certificate is signed once its extensions are on it, because the signature covers the
 * content present at that moment. Failures that check() sees become std::runtime_error, and the
 * smart pointers free the key and certificate on that path too.
 */
#include "self_signed_certificate.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <stdexcept>

namespace fake_service {
namespace {

struct KeyFree {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509 *cert) const { X509_free(cert); }
};

void check(bool ok, const char *what) {
    if (!ok)
        throw std::runtime_error(std::string("making the certificate failed at ") + what);
}

void addExtension(X509 *cert, int nid, const std::string &value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate stands as both issuer and subject here, since it signs itself.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    check(extension != nullptr, "an extension");
    // X509_add_ext stores a copy, at the end for -1, so the local extension still has to be freed.
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

void writePem(const std::string &path, const std::function<int(FILE *)> &write) {
    FILE *file = std::fopen(path.c_str(), "wb");
    check(file != nullptr, "opening a PEM file");
    // The result is kept until the file is closed, so a failed write throws without leaving the
    // handle open.
    const int ok = write(file);
    std::fclose(file);
    check(ok == 1, "writing a PEM file");
}

} // namespace

CertificateFiles writeSelfSignedCertificate(const std::string &folder, const std::vector<std::string> &hostNames) {
    std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_EC_gen("P-256"));
    check(key != nullptr, "the key");
    std::unique_ptr<X509, CertFree> cert(X509_new());
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), static_cast<long>(std::time(nullptr)));
    // Starting an hour in the past lets a client whose clock runs slightly behind accept it.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30 * 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME *name = X509_get_subject_name(cert.get());
    const std::string commonName = hostNames.empty() ? "localhost" : hostNames.front();
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(commonName.c_str()),
                               -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);

    // A host "media.test" appends ",DNS:media.test"; an empty list leaves just the two loopback
    // names.
    std::string altNames = "DNS:localhost,IP:127.0.0.1";
    for (const std::string &host : hostNames)
        altNames += ",DNS:" + host;
    addExtension(cert.get(), NID_subject_alt_name, altNames);
    // CA:TRUE, with keyCertSign below, lets a client take the certificate as its own issuing
    // authority.
    addExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign");
    check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signing");

    CertificateFiles files{folder + "/cert.pem", folder + "/key.pem"};
    writePem(files.certFile, [&](FILE *f) { return PEM_write_X509(f, cert.get()); });
    writePem(files.keyFile, [&](FILE *f) {
        return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    return files;
}

} // namespace fake_service
