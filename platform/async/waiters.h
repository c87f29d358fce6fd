#pragma once

#include <coroutine>
#include <utility>
#include <vector>

namespace async {

// Coroutines parked until something they wait for happens (a set-up ends, a gate opens);
// resumeAll wakes every one parked so far, in the order they came. For one thread: parking and
// resuming happen on the thread that owns the list.
class Waiters {
public:
    // `co_await waiters.park()`. The awaiter holds a plain pointer: the list outlives it.
    struct Parked {
        Waiters *list;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiting) const { list->m_parked.push_back(waiting); }
        void await_resume() const noexcept {}
    };

    [[nodiscard]] Parked park() { return Parked{this}; }

    // Those parked while the others resume wait for the next call.
    void resumeAll() {
        const std::vector<std::coroutine_handle<>> parked = std::exchange(m_parked, {});
        for (const std::coroutine_handle<> waiting : parked)
            waiting.resume();
    }

    bool empty() const { return m_parked.empty(); }

private:
    std::vector<std::coroutine_handle<>> m_parked;
};

} // namespace async
