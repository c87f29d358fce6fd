#pragma once

#include "async/clock.h"

#include <QString>
#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

namespace testing_support {

// One scripted answer: what the call returns or throws, and how long (on the fake's clock) the
// call takes before it answers.
template<typename T>
struct ScriptStep {
    std::function<T()> run;
    async::Millis delay{0};
};

// The answers of one operation of a fake, used one per call in the order queued. Once the queue
// is empty, calls get the default answer; without one, such a call fails the test (and throws
// std::logic_error), so that no scenario leans on an answer nobody chose.
template<typename T>
class Script {
public:
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    explicit Script(QString operation) : m_operation(std::move(operation)) {}

    Script &answer(Value value = {}, async::Millis delay = {}) {
        return run(constant(std::move(value)), delay);
    }

    template<typename E>
    Script &fail(E error, async::Millis delay = {}) {
        return run([error]() -> T { throw error; }, delay);
    }

    // Any behaviour, for example emitting an event before answering.
    Script &run(std::function<T()> step, async::Millis delay = {}) {
        m_queue.push_back({std::move(step), delay});
        return *this;
    }

    Script &byDefault(Value value = {}, async::Millis delay = {}) {
        m_default = ScriptStep<T>{constant(std::move(value)), delay};
        return *this;
    }

    Script &runByDefault(std::function<T()> step, async::Millis delay = {}) {
        m_default = ScriptStep<T>{std::move(step), delay};
        return *this;
    }

    // Drops the queued answers and the default.
    void clear() {
        m_queue.clear();
        m_default.reset();
    }

    int queued() const { return static_cast<int>(m_queue.size()); }

    ScriptStep<T> next() {
        if (!m_queue.empty()) {
            ScriptStep<T> step = std::move(m_queue.front());
            m_queue.pop_front();
            return step;
        }
        if (m_default)
            return *m_default;
        ADD_FAILURE() << "nothing scripted for " << m_operation.toStdString();
        const std::string what = "nothing scripted for " + m_operation.toStdString();
        return {[what]() -> T { throw std::logic_error(what); }, {}};
    }

private:
    static std::function<T()> constant(Value value) {
        if constexpr (std::is_void_v<T>)
            return [] {};
        else
            return [value = std::move(value)] { return value; };
    }

    QString m_operation;
    std::deque<ScriptStep<T>> m_queue;
    std::optional<ScriptStep<T>> m_default;
};

// Answers one call with `step`: waits its delay on `clock`, then returns or throws.
template<typename T>
QCoro::Task<T> play(async::Clock *clock, ScriptStep<T> step) {
    if (step.delay > async::Millis(0)) {
        if (!clock)
            throw std::logic_error("a delayed answer needs the fake's clock");
        auto nap = clock->sleep(step.delay);
        co_await nap;
    }
    if constexpr (std::is_void_v<T>)
        step.run();
    else
        co_return step.run();
}

} // namespace testing_support
