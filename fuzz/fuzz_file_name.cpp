// File names from a title, a quality label and an extension the service sent, then as saved
// into Downloads: each one must fit the file systems the app writes to (255 bytes of UTF-8,
// which bounds the UTF-16 units too), hold no path separator or NUL, and never split a
// character.
#include "core/windows_files.h"
#include "downloads/engine/download_record.h"
#include "fuzz_support.h"

namespace {

void checkName(const QString &name, const char *what) {
    FUZZ_CHECK(!name.isEmpty(), what);
    FUZZ_CHECK(name.toUtf8().size() <= kMaxNameBytes, what);
    FUZZ_CHECK(name.size() <= 255, what);
    FUZZ_CHECK(fitsFileSystem(name), what);
    FUZZ_CHECK(!name.contains(u'/') && !name.contains(u'\\') && !name.contains(QChar(0)), what);
    FUZZ_CHECK(QString::fromUtf8(name.toUtf8()) == name, what); // no half of a surrogate pair
    FUZZ_CHECK(name != QLatin1String(".") && name != QLatin1String(".."), what);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input input(data, size);
    const QString title = QString::fromUtf8(input.field('\n'));
    const QString label = QString::fromUtf8(input.field('\n'));
    const QString ext = QString::fromUtf8(input.field('\n'));
    const QString marker = QStringLiteral(" (") + QString::number(input.byte()) + u')';

    const QString built = buildFileName(title, label, ext);
    checkName(built, "a built name fits and names one file");
    FUZZ_CHECK(buildFileName(title, label, ext) == built, "a built name is the same every time");

    const QString saved = windowsFileName(built);
    checkName(saved, "a saved name fits and names one file");
    FUZZ_CHECK(saved.size() <= 100, "a saved name has at most 100 UTF-16 units");
    FUZZ_CHECK(saved.endsWith(built.mid(built.lastIndexOf(u'.'))) || saved.endsWith(QLatin1String(".download")),
               "a saved name keeps its extension");

    checkName(fittedFileName(built, marker), "a name with a marker fits and names one file");
    checkName(fittedFileName(saved, marker), "a saved name with a marker fits and names one file");

    // Any text, as a name the user or an older version chose: within the limits once saved.
    const QString any = QString::fromUtf8(input.rest());
    const QString anySaved = windowsFileName(any);
    FUZZ_CHECK(anySaved.toUtf8().size() <= kMaxNameBytes && anySaved.size() <= 100,
               "any saved name fits the file system");
    FUZZ_CHECK(QString::fromUtf8(anySaved.toUtf8()) == anySaved, "a saved name never splits a character");
    return 0;
}
