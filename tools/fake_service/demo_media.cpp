#include "demo_media.h"

#include <QDir>
#include <QFile>

#include <algorithm>

// The resource lives in an object file of this static library; naming its initialiser links it
// in (registering it twice is harmless). Outside any namespace: the initialiser is a global name.
static void registerDemoMedia() {
    Q_INIT_RESOURCE(demo_media);
}

namespace {

const QString folder = QStringLiteral(":/demo_media");

} // namespace

namespace fake_service {

std::optional<std::string> demoMediaFile(const std::string &name) {
    registerDemoMedia();
    if (name.empty() || name.find('/') != std::string::npos)
        return std::nullopt;
    QFile file(folder + QLatin1Char('/') + QString::fromStdString(name));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

std::vector<std::string> demoMediaNames() {
    registerDemoMedia();
    std::vector<std::string> names;
    for (const QString &name : QDir(folder).entryList(QDir::Files, QDir::Name))
        names.push_back(name.toStdString());
    return names;
}

std::string mediaContentType(const std::string &name) {
    const std::string ext = name.substr(std::min(name.size(), name.rfind('.')));
    if (ext == ".mp4" || ext == ".m4v")
        return "video/mp4";
    if (ext == ".webm")
        return "video/webm";
    if (ext == ".mp3")
        return "audio/mpeg";
    if (ext == ".m4a")
        return "audio/mp4";
    if (ext == ".jpg" || ext == ".jpeg")
        return "image/jpeg";
    return "application/octet-stream";
}

} // namespace fake_service
