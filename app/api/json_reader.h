#pragma once

#include "api/json.h"

#include <QByteArray>

#include <limits>
#include <stdexcept>

// Why a text could not be read as JSON: not JSON at all, or nested deeper than allowed.
class JsonReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads JSON text in time linear in its length, keeping member order. The parser's own object
// builder searches every object for a duplicate name at each member, which makes an object of
// n members cost n² steps; this one keeps an index per large object instead. Duplicate names
// behave as in Json::parse: the first one keeps its place, the last one's value wins.
// Containers nested deeper than `maxDepth` are refused while reading, before anything builds or
// walks them recursively, and so is a text of more than `maxValues` values (containers count).
// Throws JsonReadError.
Json readJson(const char *begin, const char *end, int maxDepth,
              qint64 maxValues = std::numeric_limits<qint64>::max());
inline Json readJson(const QByteArray &text, int maxDepth,
                     qint64 maxValues = std::numeric_limits<qint64>::max()) {
    return readJson(text.constData(), text.constData() + text.size(), maxDepth, maxValues);
}

