#include "support/https_test_server.h"

#include "support/test_certificate.h"

#include <QDir>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace testing_support {
namespace {

// Binds a loopback TCP socket on a free port; answers the descriptor and the port.
std::pair<int, int> bindLoopback() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket() failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        throw std::runtime_error("bind() failed");
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    return {fd, ntohs(address.sin_port)};
}

QString makeTempFolder() {
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/tarvik-test-server-XXXXXX"));
    dir.setAutoRemove(false);
    if (!dir.isValid())
        throw std::runtime_error("no temporary folder for the test server");
    return dir.path();
}

} // namespace

HttpsTestServer::HttpsTestServer(QStringList hostNames) : m_hostNames(std::move(hostNames)) {
    m_dir = makeTempFolder();
    const TestCertificate cert = makeTestCertificate(m_dir, m_hostNames);
    m_caFile = cert.certFile;
    m_server = std::make_unique<httplib::SSLServer>(cert.certFile.toLocal8Bit().constData(),
                                                    cert.keyFile.toLocal8Bit().constData());
    if (!m_server->is_valid())
        throw std::runtime_error("the test HTTPS server could not load its certificate");
    m_server->set_logger([this](const httplib::Request &request, const httplib::Response &) {
        std::lock_guard lock(m_logMutex);
        m_log.push_back({request.method, request.path, request.target, request.headers});
    });
}

HttpsTestServer::~HttpsTestServer() {
    stop();
    QDir(m_dir).removeRecursively();
}

void HttpsTestServer::start() {
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        throw std::runtime_error("the test HTTPS server could not bind");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // stop() only works once the accept loop runs, so wait for it (bounded, a few ms at most).
    for (int i = 0; i < 5000 && !m_server->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void HttpsTestServer::stop() {
    if (!m_thread.joinable())
        return;
    m_server->stop();
    m_thread.join();
}

QStringList HttpsTestServer::connectTo() const {
    QStringList entries;
    for (const QString &host : m_hostNames)
        entries << QStringLiteral("%1:443:127.0.0.1:%2").arg(host).arg(m_port);
    return entries;
}

std::vector<HttpsTestServer::LoggedRequest> HttpsTestServer::requests() const {
    std::lock_guard lock(m_logMutex);
    return m_log;
}

int refusedPort() {
    const auto [fd, port] = bindLoopback();
    ::close(fd); // nothing listens there any more: connecting is refused at once
    return port;
}

SilentServer::SilentServer() {
    const auto [fd, port] = bindLoopback();
    m_fd = fd;
    m_port = port;
    // Listening without ever accepting: the kernel completes the TCP handshake from the
    // backlog, and the peer then waits for a TLS answer that never comes.
    ::listen(m_fd, 16);
}

SilentServer::~SilentServer() {
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace testing_support
