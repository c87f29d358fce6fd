/*
 * Converts the folder and host names to standard strings, has fake_service write the certificate
 * and key there, and hands both paths back as QString.
 */
#include "support/test_certificate.h"

#include "self_signed_certificate.h"

namespace testing_support {

TestCertificate makeTestCertificate(const QString &folder, const QStringList &hostNames) {
    std::vector<std::string> names;
    for (const QString &host : hostNames)
        names.push_back(host.toStdString());
    const auto files = fake_service::writeSelfSignedCertificate(folder.toStdString(), names);
    return {QString::fromStdString(files.certFile), QString::fromStdString(files.keyFile)};
}

} // namespace testing_support
