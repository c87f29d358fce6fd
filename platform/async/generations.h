#pragma once

#include <QHash>

#include <cstdint>

namespace async {

// For each key (a job), which of its operations is the latest: starting one retires every older
// one. An operation keeps the generation it started with and asks, after each wait, whether it
// is still the current one; a retired one stops without touching what its successor owns.
template<typename Key>
class Generations {
public:
    using Number = std::uint64_t;

    // Starts an operation for `key`: its generation, 1 for the first.
    Number advance(const Key &key) { return ++m_byKey[key]; }
    // The latest generation of `key`; 0 before any operation (or after forget).
    Number current(const Key &key) const { return m_byKey.value(key, 0); }
    bool isCurrent(const Key &key, Number generation) const { return current(key) == generation; }
    // Whether any operation for `key` started since it was last forgotten.
    bool started(const Key &key) const { return m_byKey.contains(key); }
    // Retires every operation for `key`, and counts from 1 again.
    void forget(const Key &key) { m_byKey.remove(key); }

private:
    QHash<Key, Number> m_byKey;
};

} // namespace async
