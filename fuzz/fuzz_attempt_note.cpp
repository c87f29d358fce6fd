// An attempt note: a file in attempts/ named by its job id, holding the id of the job's
// current attempt, which becomes a folder below dl/<job id>. The transport accepts the content
// only when it begins with "<job id>-r" and is one plain path part; an accepted id must then
// name exactly one folder directly below the job's.
#include "downloads/files/path_part.h"
#include "fuzz_support.h"

#include <QDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input input(data, size);
    const QString name = QString::fromUtf8(input.field('\n'));
    const QString content = QString::fromUtf8(input.rest());
    if (!isSafePathPart(name) || name.contains(u'.'))
        return 0;
    if (!content.startsWith(name + QStringLiteral("-r")) || !isSafePathPart(content))
        return 0;
    const QString job = QStringLiteral("/data/dl/") + name;
    const QString folder = QDir::cleanPath(QDir(job).filePath(content));
    FUZZ_CHECK(folder.startsWith(job + u'/'), "an attempt folder lies below its job's folder");
    FUZZ_CHECK(folder.mid(job.size() + 1) == content, "an attempt folder is the attempt id itself");
    FUZZ_CHECK(!content.contains(QChar(0)), "an attempt id holds no NUL");
    return 0;
}
