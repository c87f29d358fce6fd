// A row of the history as the store hands it over, built cell by cell from the input: each
// column absent, NULL, an integer, a text or a value of another kind, in table order or not.
// The reader either refuses the row with std::invalid_argument or gives a record that writes
// back as the same record.
#include "core/windows_files.h"
#include "downloads/engine/download_record.h"
#include "fuzz_support.h"

#include <stdexcept>

namespace {

QVariant cellFrom(fuzz::Input &input, bool &present) {
    present = true;
    switch (input.byte() % 6) {
    case 0:
        present = false;
        return {};
    case 1:
        return {};
    case 2: {
        qint64 value = 0;
        for (int i = 0; i < 8; ++i)
            value = qint64(quint64(value) << 8 | input.byte());
        return QVariant(value);
    }
    case 3:
        return QVariant(qint64(input.byte()) - 8); // small values: flags, states, counts
    case 4:
        return QVariant(QString::fromUtf8(input.field('\x1e')));
    default:
        return QVariant(double(input.word()) / 7.0);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input input(data, size);
    const bool reversed = input.byte() & 1;
    DownloadRow row;
    const QStringList &columns = downloadColumns();
    for (const QString &column : columns) {
        bool present = false;
        QVariant value = cellFrom(input, present);
        if (present)
            row.emplace_back(column, std::move(value));
    }
    if (reversed)
        std::reverse(row.begin(), row.end());

    DownloadRecord record;
    try {
        record = DownloadRecord::fromMap(row);
    } catch (const std::invalid_argument &error) {
        FUZZ_CHECK(std::string(error.what()).find("download record") != std::string::npos,
                   "a refusal names the record");
        return 0;
    }
    FUZZ_CHECK(record.attempts >= 0, "attempts are never negative");
    const DownloadRecord again = DownloadRecord::fromMap(record.toMap());
    FUZZ_CHECK(again == record, "a record writes back as the same record");
    if (const auto progress = record.progress())
        FUZZ_CHECK(*progress >= 0 && *progress <= 1, "progress lies within 0..1");
    const QString name = record.fileName();
    FUZZ_CHECK(!name.isEmpty() && fitsFileSystem(name), "the file name fits the file system");
    return 0;
}
