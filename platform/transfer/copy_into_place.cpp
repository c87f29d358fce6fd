/*
 * Copies a temporary file to its destination, syncs it, deletes the temporary one and records the
 * outcome in the given TransferEnd. One error value runs through the steps: the first failure sets
 * it and the remaining copying steps are skipped, while the closing and deleting still run. The
 * temporary file goes on failure too, so nothing is left to continue from.
 */
#include "transfer/transfer_run.h"

#include "files/durable_file.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace transfer {
namespace {

// Opens a descriptor, answering -1 with errno set.
int openFile(const QString &path, int flags) {
    return ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC, 0644);
}

// Copies every byte of `in` to `out`. Answers 0 or the errno, with `what` naming the step.
int copyBytes(int in, int out, const char *&what) {
    std::vector<char> buffer(4 * 1024 * 1024);
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            what = "Reading the temporary file";
            return errno;
        }
        if (got == 0)
            return 0;
        // A write may take fewer bytes than asked: if it takes 1 MiB of a 4 MiB read, the next
        // call starts at done = 1048576.
        for (ssize_t done = 0; done < got;) {
            const ssize_t written = ::write(out, buffer.data() + done, static_cast<size_t>(got - done));
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0)
                return errno;
            done += written;
        }
    }
}

} // namespace

void copyIntoPlace(TransferEnd &end) {
    const QString source = end.tempFilePath;
    const QString destination = end.copyTo;
    end.tempFilePath.clear();
    end.copyTo.clear();
    const char *what = "Copying the file into place";
    int error = 0;
    const int in = openFile(source, O_RDONLY);
    if (in < 0) {
        error = errno;
        what = "Opening the temporary file";
    }
    int out = -1;
    if (error == 0) {
        // Unlinking first gives the copy a new file, so a program that has the old one open keeps
        // its bytes.
        QFile::remove(destination);
        out = openFile(destination, O_WRONLY | O_CREAT | O_TRUNC);
        if (out < 0)
            error = errno;
    }
    if (error == 0)
        error = copyBytes(in, out, what);
    // The copy must be on disk before the only other copy of the bytes goes.
    if (error == 0)
        error = files::syncData(out);
    // Closing can report a late write error; an earlier error is kept, as it is nearer to the
    // cause.
    if (out >= 0 && ::close(out) != 0 && error == 0)
        error = errno;
    if (in >= 0)
        ::close(in);
    if (error == 0)
        files::syncFolder(QFileInfo(destination).absolutePath());
    else if (out >= 0)
        QFile::remove(destination);
    ::unlink(QFile::encodeName(source).constData());
    if (error != 0) {
        end.outcome = TransferEnd::Outcome::failed;
        end.failure = fileSystemFailure(what, destination, error);
        // The same name would be too long again at the next try, unlike a full disk that may have
        // room later.
        end.permanent = error == ENAMETOOLONG;
        return;
    }
    end.outcome = TransferEnd::Outcome::complete;
}

} // namespace transfer
