#include "transfer/seeded_file_server.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <thread>

namespace transfer_test {
namespace {

std::uint64_t splitmix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

} // namespace

QByteArray seededBytes(std::uint64_t seed, std::int64_t offset, std::int64_t length) {
    QByteArray bytes(length, Qt::Uninitialized);
    for (std::int64_t i = 0; i < length; ++i) {
        const std::int64_t at = offset + i;
        bytes[static_cast<qsizetype>(i)] = static_cast<char>(splitmix(seed * 0x100000001b3ULL + static_cast<std::uint64_t>(at / 8)) >>
                                     ((at % 8) * 8));
    }
    return bytes;
}

std::string headerOf(const testing_support::HttpsTestServer::LoggedRequest &request, const char *name) {
    const auto it = request.headers.find(name);
    return it == request.headers.end() ? std::string() : it->second;
}

SeededFileServer::SeededFileServer(std::int64_t size, std::uint64_t seed)
    : m_size(size), m_content(seededBytes(seed, 0, size)),
      m_server({QStringLiteral("files.example"), QStringLiteral("mirror.example")}) {
    auto &server = m_server.server();
    server.Get("/file", [this](const httplib::Request &request, httplib::Response &response) {
        serveFile(request, response);
    });
    server.Get("/to-http", [](const httplib::Request &, httplib::Response &response) {
        response.set_redirect("http://files.example/file");
    });
    server.Get("/to-mirror", [](const httplib::Request &, httplib::Response &response) {
        response.set_redirect("https://mirror.example/file");
    });
    server.Get(R"(/hops/(\d+))", [](const httplib::Request &request, httplib::Response &response) {
        const int left = std::stoi(request.matches[1]);
        const std::string host = left % 2 == 0 ? "https://files.example" : "https://mirror.example";
        response.set_redirect(left <= 1 ? host + "/file" : host + "/hops/" + std::to_string(left - 1));
    });
    m_server.start();

    // Listening is enough: the kernel completes the handshake, and nobody ever accepts.
    m_silentSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_silentSocket >= 0 && ::bind(m_silentSocket, reinterpret_cast<sockaddr *>(&address), length) == 0 &&
        ::listen(m_silentSocket, 8) == 0 &&
        ::getsockname(m_silentSocket, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        m_silentPort = ntohs(address.sin_port);
}

SeededFileServer::~SeededFileServer() {
    m_stopping = true;
    m_server.stop();
    if (m_silentSocket >= 0)
        ::close(m_silentSocket);
}

QString SeededFileServer::silentConnectTo(const char *host) const {
    return QStringLiteral("%1:443:127.0.0.1:%2").arg(QLatin1String(host)).arg(m_silentPort);
}

void SeededFileServer::script(std::deque<Answer> answers) {
    std::lock_guard lock(m_mutex);
    m_script = std::move(answers);
}

void SeededFileServer::setFallback(Answer answer) {
    std::lock_guard lock(m_mutex);
    m_fallback = std::move(answer);
}

QString SeededFileServer::url(const char *host, const char *path) const {
    return QStringLiteral("https://%1%2").arg(QLatin1String(host), QLatin1String(path));
}

Answer SeededFileServer::next() {
    std::lock_guard lock(m_mutex);
    if (m_script.empty())
        return m_fallback;
    Answer answer = m_script.front();
    m_script.pop_front();
    return answer;
}

void SeededFileServer::serveFile(const httplib::Request &request, httplib::Response &response) {
    // Ranges are answered here; the server must not apply them a second time.
    const_cast<httplib::Request &>(request).ranges.clear();
    const Answer answer = next();
    if (answer.holdHeaders) {
        while (!m_released && !m_stopping)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (answer.status != 0) {
        response.status = answer.status;
        response.set_content("<html><body>no</body></html>", "text/html");
        return;
    }
    if (!answer.eTag.empty())
        response.set_header("ETag", answer.eTag);
    if (answer.acceptRanges)
        response.set_header("Accept-Ranges", "bytes");

    std::int64_t first = 0;
    static const std::regex rangePattern(R"(bytes=(\d+)-)");
    std::smatch match;
    const std::string range = request.get_header_value("Range");
    const std::string ifRange = request.get_header_value("If-Range");
    const bool rangeHolds = ifRange.empty() || ifRange == answer.eTag;
    if (answer.acceptRanges && !answer.ignoreRange && rangeHolds && std::regex_search(range, match, rangePattern)) {
        first = std::stoll(match[1]);
        if (first >= m_size) {
            response.status = 416;
            response.set_header("Content-Range", "bytes */" + std::to_string(m_size));
            return;
        }
        if (answer.rangeStartOverride >= 0)
            first = answer.rangeStartOverride;
        response.status = 206;
        const std::string contentRange = answer.contentRange.value_or(
            "bytes " + std::to_string(first) + "-" + std::to_string(m_size - 1) + "/" + std::to_string(m_size));
        if (!contentRange.empty())
            response.set_header("Content-Range", contentRange);
    }
    const std::int64_t length = m_size - first;
    const std::int64_t claimed = length + answer.claimExtra - answer.claimShort;
    const std::int64_t cutAt = answer.claimExtra > 0 ? length : answer.cutAfter;
    const QByteArray content = m_content;
    response.set_content_provider(
        static_cast<std::size_t>(claimed), answer.contentType,
        [this, content, first, cutAt, claimed, length, answer](std::size_t offset, std::size_t available, httplib::DataSink &sink) {
            std::int64_t chunk = std::min<std::int64_t>(static_cast<std::int64_t>(available), 256 * 1024);
            if (answer.holdAfter >= 0 && static_cast<std::int64_t>(offset) >= answer.holdAfter) {
                while (!m_released) {
                    if (m_stopping)
                        return false;
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            } else if (answer.holdAfter >= 0) {
                chunk = std::min<std::int64_t>(chunk, answer.holdAfter - static_cast<std::int64_t>(offset));
            }
            if (cutAt >= 0) {
                if (static_cast<std::int64_t>(offset) >= cutAt)
                    return false; // drops the connection mid-body
                chunk = std::min<std::int64_t>(chunk, cutAt - static_cast<std::int64_t>(offset));
            }
            if (answer.drip.count() > 0) {
                chunk = std::min<std::int64_t>(chunk, 16);
                const auto until = std::chrono::steady_clock::now() + answer.drip;
                while (std::chrono::steady_clock::now() < until) {
                    if (m_stopping)
                        return false;
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            }
            if (answer.claimShort > 0 && static_cast<std::int64_t>(offset) + chunk >= claimed)
                chunk = length - static_cast<std::int64_t>(offset); // the last write goes past the claim
            if (!sink.write(content.constData() + first + static_cast<std::int64_t>(offset),
                            static_cast<std::size_t>(chunk)))
                return false;
            m_bytesSent += chunk;
            return true;
        });
}

} // namespace transfer_test
