/*
 * Adapts the Qt-free name rules to QString: names go in as UTF-16 views, results come back as new
 * strings.
 */
#include "core/windows_files.h"

#include <QRegularExpression>
#include <QStringView>

#include <cerrno>
#include <string_view>

namespace {

// Borrows the text's memory without copying, so the view must not outlive the string.
std::u16string_view view(QStringView text) {
    return {text.utf16(), static_cast<std::size_t>(text.size())};
}

} // namespace

bool isMediaFile(const QString &path) {
    return windows_names::isMediaFile(view(path));
}

QString windowsFileName(const QString &name) {
    return QString::fromStdU16String(windows_names::windowsFileName(view(name)));
}

QString fittedFileName(const QString &name, const QString &marker) {
    return QString::fromStdU16String(windows_names::fittedFileName(view(name), view(marker)));
}

bool fitsFileSystem(const QString &name) {
    return windows_names::fitsFileSystem(view(name));
}

// The word boundary after the code keeps "errno = 206" from matching inside "errno = 2061".
bool isNameTooLong(const QString &errorText) {
    // ENAMETOOLONG is 36 on Linux and 38 in the Windows C runtime; 206 is the Win32 code.
    static const QRegularExpression tooLong(
        QStringLiteral("errno = (%1|206)\\b").arg(ENAMETOOLONG));
    return tooLong.match(errorText).hasMatch();
}
