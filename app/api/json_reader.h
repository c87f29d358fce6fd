#pragma once

#include "api/json.h"

#include <QByteArray>
#include <QCoro/QCoroTask>

#include <functional>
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
// walks them recursively. Throws JsonReadError.
Json readJson(const char *begin, const char *end, int maxDepth);
inline Json readJson(const QByteArray &text, int maxDepth) {
    return readJson(text.constData(), text.constData() + text.size(), maxDepth);
}

// Runs `work` (reading JSON, say) on a worker thread and answers its value on the calling thread
// as a queued call, even when the work was done before anyone waited; an exception of the work
// is raised here. Taking the value over costs the calling thread nothing, whatever its size.
QCoro::Task<Json> jsonOffThread(std::function<Json()> work);
