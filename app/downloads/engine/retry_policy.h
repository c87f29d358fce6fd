#pragma once

#include <QtGlobal>

#include <chrono>

// The wait after `n` consecutive failed status polls (n counts from 1): 2 s, doubling with each
// failure, at most 30 s. n ≤ 1 → 2 s, 2 → 4 s, 3 → 8 s, 4 → 16 s, 5 or more → 30 s.
std::chrono::milliseconds pollBackoff(int n);

// Seconds until a job that found no free slot on the service tries again: 15, 30, then 60 for
// attempt 1, 2, 3 and later; never less than `floor`, the service's own retry-after.
int slotRetrySeconds(int attempt, int floor);

// How often one job may reconnect a broken transfer on its own: a few times without real
// progress in between, and a bounded number of times in all, until the user retries.
struct TransferRetryBudget {
    static constexpr int perWindow = 3;
    static constexpr int inAll = 10;
    static constexpr qint64 windowBytes = 1'048'576; // progress that opens a new window

    int total = 0;         // reconnects granted so far
    int windowCount = 0;   // reconnects granted since the window began
    qint64 windowMark = 0; // bytesDone when the window began

    // Grants one reconnect at `bytesDone`, or answers false when the budget is spent.
    bool take(qint64 bytesDone);
};
