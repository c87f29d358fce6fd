#pragma once

#include <QString>

// Texts the user reads that more than one layer shows (the request layer, the engine and the
// screens), kept in one place so that the same situation always reads the same way.
namespace fixed_message {

inline QString downloadFailed() { return QStringLiteral("This download failed. Try again."); }
inline QString alreadyInDownloads() { return QStringLiteral("Already in your downloads"); }
inline QString notSaved() {
    return QStringLiteral("The file was downloaded but could not be saved to Downloads. Tap retry.");
}
inline QString notSupported() { return QStringLiteral("This video isn't supported on Tarvik."); }
inline QString noLongerAvailable() { return QStringLiteral("This download is no longer available."); }

} // namespace fixed_message
