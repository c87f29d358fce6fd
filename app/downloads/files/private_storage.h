#pragma once

#include <QString>

#include <optional>

// The app's own save folder ("saved" below the application-support folder), or none when the
// platform gave no application-support folder at start-up.
class PrivateFiles {
public:
    PrivateFiles() = default;
    PrivateFiles(std::optional<QString> folder, bool systemDataPaths)
        : m_folder(std::move(folder)), m_systemDataPaths(systemDataPaths) {}

    const std::optional<QString> &folder() const { return m_folder; }
    bool systemDataPaths() const { return m_systemDataPaths; }

    // Whether `path` lies within the private folder; false without a path or a folder.
    bool contains(const std::optional<QString> &path) const;

private:
    std::optional<QString> m_folder;
    bool m_systemDataPaths = false;
};
