/*
 * Encodes each line and its newline into one buffer first, so the lock covers only the write and
 * flush.
 */
#include "line_printer.h"

#include <cstdio>

void LinePrinter::print(const QString &line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    const std::lock_guard lock(m_mutex);
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}
