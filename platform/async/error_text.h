#pragma once

#include <QString>

#include <exception>

namespace async {

// An exception's text for logs and messages. The app's own exceptions carry UTF-8 (file names,
// the service's words), so it is read as such.
inline QString errorText(const std::exception &error) {
    return QString::fromUtf8(error.what());
}

} // namespace async
