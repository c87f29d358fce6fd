#pragma once

#include <QChar>
#include <QString>

// Ids from the history, from notes and from the transfer service become folder and file names
// below the app's own folders. Every such id passes this check first: one that could name
// another place ("..", a separator, a leading ':' that Qt's paths read as a resource of the
// program) or no place at all is refused, and so is the operation.
inline bool isSafePathPart(const QString &part) {
    if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..") || part.startsWith(u':'))
        return false;
    for (const QChar c : part) {
        if (c == u'/' || c == u'\\' || c == u'\0')
            return false;
    }
    return true;
}
