#pragma once

#include <QString>
#include <QStringList>

namespace testing_support {

// Writes a throw-away self-signed certificate (valid for `hostNames`, 127.0.0.1 and
// localhost) and its key as PEM files into `folder`. The certificate is its own authority, so
// the same file serves as the client's CA file. Throws std::runtime_error on failure.
struct TestCertificate {
    QString certFile;
    QString keyFile;
};
TestCertificate makeTestCertificate(const QString &folder, const QStringList &hostNames);

} // namespace testing_support
