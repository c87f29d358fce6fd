#pragma once

#include <QString>

#include <mutex>

// Whole lines on standard output, each flushed as written: a program reading the demo's output
// sees every line as it happens. The demo service's threads print too: lines never interleave.
class LinePrinter {
public:
    void print(const QString &line);

private:
    std::mutex m_mutex;
};
