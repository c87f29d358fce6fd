/*
 * Holds the transport's out-of-line bodies; the space exception carries its missing byte count
 * both in the message and as a number.
 */
#include "downloads/transport/file_transport.h"

#include <string>

UnverifiedFileException::UnverifiedFileException()
    : std::runtime_error("no verified file to save") {}

NotEnoughSpaceException::NotEnoughSpaceException(qint64 missing)
    : std::runtime_error("not enough space, " + std::to_string(missing) + " bytes missing"),
      missing(missing) {}

FileTransport::FileTransport(QObject *parent) : QObject(parent) {}

FileTransport::~FileTransport() = default;
