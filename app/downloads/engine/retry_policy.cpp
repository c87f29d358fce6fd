/*
 * Computes retry waits purely from the arguments; only the reconnect budget keeps state between
 * calls.
 */
#include "downloads/engine/retry_policy.h"

#include <algorithm>

std::chrono::milliseconds pollBackoff(int n) {
    // The exponent is capped before shifting, so no n can overflow.
    const int exponent = std::min(std::max(n, 1) - 1, 4);
    return std::chrono::milliseconds(std::min(2000LL << exponent, 30'000LL));
}

int slotRetrySeconds(int attempt, int floor) {
    const int exponent = std::min(std::max(attempt - 1, 0), 2); // 15 × 2² already reaches 60
    // The floor is applied last, so it may exceed 60: attempt 1 with floor 90 gives 90.
    return std::max(std::min(15 << exponent, 60), floor);
}

bool TransferRetryBudget::take(qint64 bytesDone) {
    // Enough progress resets only windowCount; total stays, so inAll still binds.
    if (bytesDone >= windowMark + windowBytes) {
        windowMark = bytesDone;
        windowCount = 0;
    }
    if (windowCount >= perWindow || total >= inAll)
        return false;
    ++windowCount;
    ++total;
    return true;
}
