// The link a user means in typed, pasted or dropped text.
#include "core/url_utils.h"
#include "fuzz_support.h"

#include <QUrl>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString text = QString::fromUtf8(fuzz::allBytes(data, size));
    const std::optional<QString> link = extractUrl(text);
    if (!link)
        return 0;
    FUZZ_CHECK(text.contains(*link), "the link stands in the text as it is");
    FUZZ_CHECK(link->startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
                   link->startsWith(QLatin1String("https://"), Qt::CaseInsensitive),
               "the link is a web link");
    for (const QChar c : *link)
        FUZZ_CHECK(!c.isSpace() && c != u'<' && c != u'>' && c != u'"', "the link has no space or quote");
    const QChar last = link->back();
    FUZZ_CHECK(!QStringLiteral(")].,;!?").contains(last), "the link leaves the sentence's punctuation out");
    const QUrl url(*link, QUrl::StrictMode);
    FUZZ_CHECK(url.isValid() && !url.host().isEmpty(), "the link names a host");
    FUZZ_CHECK(extractUrl(*link) == link, "the link on its own is the same link");
    return 0;
}
