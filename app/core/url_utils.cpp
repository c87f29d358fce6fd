/*
 * Finds the first http or https link in free text and accepts it only if it parses strictly and
 * names a host.
 */
#include "core/url_utils.h"

#include <QRegularExpression>
#include <QUrl>

std::optional<QString> extractUrl(const QString &text) {
    static const QRegularExpression link(QStringLiteral(R"(https?://[^\s<>"]+)"),
                                         QRegularExpression::CaseInsensitiveOption |
                                             QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression closing(QStringLiteral(R"([)\].,;!?]+$)"));
    const QRegularExpressionMatch match = link.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    QString found = match.captured();
    // Only the run at the very end goes: a match ending in "/a.b)." becomes "/a.b".
    found.remove(closing);
    const QUrl url(found, QUrl::StrictMode);
    if (!url.isValid() || url.authority().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    return found;
}
