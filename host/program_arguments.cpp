/*
 * Collects the arguments in order, one entry for each, from the Windows command line or from argv.
 */
#include "program_arguments.h"

#include <QStringDecoder>

#ifdef Q_OS_WIN
#include "windows_single_instance.h"
#endif

std::vector<QByteArray> programArguments([[maybe_unused]] int argc, [[maybe_unused]] char **argv) {
    std::vector<QByteArray> arguments;
#ifdef Q_OS_WIN
    for (const std::string &argument : windows_host::commandLineArguments())
        arguments.emplace_back(argument.data(), qsizetype(argument.size()));
#else
    for (int i = 1; i < argc; ++i) {
        QByteArray argument(argv[i]);
        // A new decoder for each argument, so an error in one does not mark the next as invalid.
        QStringDecoder fromUtf8(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
        const QString text = fromUtf8(argument); // decodes: only then are errors known
        Q_UNUSED(text);
        // Emptied rather than dropped, so the arguments after it keep their positions.
        arguments.push_back(fromUtf8.hasError() ? QByteArray() : std::move(argument));
    }
#endif
    return arguments;
}
