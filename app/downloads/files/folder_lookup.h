#pragma once

#include <QString>
#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

// Finds the app's own folder (the platform may have to ask a slow service). None: not found
// this time; a component that needs the folder asks again at its next operation.
using FolderLookup = std::function<QCoro::Task<std::optional<QString>>()>;
