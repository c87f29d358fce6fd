#pragma once

#include <string>
#include <vector>

namespace fake_service {

// Writes a throw-away self-signed certificate for `hostNames` (and localhost, 127.0.0.1) with
// its key, as PEM files "cert.pem" and "key.pem" in `folder`. The certificate is its own
// authority: clients trust it by taking cert.pem as their CA file. Throws std::runtime_error.
struct CertificateFiles {
    std::string certFile;
    std::string keyFile;
};
CertificateFiles writeSelfSignedCertificate(const std::string &folder, const std::vector<std::string> &hostNames);

} // namespace fake_service
