#include "downloads/files/private_storage.h"

#include <QDir>

bool PrivateFiles::contains(const std::optional<QString> &path) const {
    if (!path || path->isEmpty() || !m_folder || m_folder->isEmpty())
        return false;
#ifdef Q_OS_WIN
    constexpr Qt::CaseSensitivity sensitivity = Qt::CaseInsensitive;
#else
    constexpr Qt::CaseSensitivity sensitivity = Qt::CaseSensitive;
#endif
    const QString folder = QDir::cleanPath(QDir::fromNativeSeparators(*m_folder));
    const QString candidate = QDir::cleanPath(QDir::fromNativeSeparators(*path));
    // Within means strictly below: the folder itself is not a file in it.
    return candidate.startsWith(folder + QLatin1Char('/'), sensitivity);
}
