#pragma once

#include <QString>

// The name under which a file is saved into Downloads: never a Windows device name, never a
// program (anything that is not media gets ".download" appended), at most 100 UTF-16 units.
QString windowsFileName(const QString &name);

// Whether the path's extension (Windows path rules, any letter case) is one of the audio, video
// or image types the app saves.
bool isMediaFile(const QString &path);
