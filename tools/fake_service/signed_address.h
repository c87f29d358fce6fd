#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace fake_service {

// A job id and file token that tell who made them: a nonce, and digests keyed with a secret of
// the nonce and of what identifies the job's file. A service that holds the same secret knows
// its own (also those of an earlier run) from unknown and forged ones without having seen them.
struct SignedAddress {
    std::string jobId; // 32 lower-case hexadecimal digits: the nonce, then a digest
    std::string token; // 48 lower-case hexadecimal digits: the nonce, then a longer digest
};

SignedAddress signedAddress(const std::string &key, std::uint64_t nonce, const std::string &identity);

// The nonce at the front of a job id or token of that shape; none for any other text.
std::optional<std::uint64_t> addressNonce(const std::string &idOrToken);

} // namespace fake_service
