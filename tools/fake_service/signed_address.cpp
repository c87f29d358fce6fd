/*
 * Builds job ids and file tokens that carry their nonce readably and a keyed digest behind it, so
 * they can be recognised without a stored list. signedAddress() puts the nonce in front of both
 * texts and addressNonce() reads it back; signing again with the same key, nonce and identity
 * gives the texts to compare with.
 */
#include "signed_address.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace fake_service {
namespace {

constexpr char hexDigits[] = "0123456789abcdef";

std::string hex(const unsigned char *bytes, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        // High half first: the byte 0xa7 becomes "a7".
        text.push_back(hexDigits[bytes[i] >> 4]);
        text.push_back(hexDigits[bytes[i] & 0x0f]);
    }
    return text;
}

// HMAC-SHA-256 over the purpose, the nonce and the identity; the purpose keeps an id's digest
// from serving as a token's.
std::array<unsigned char, 32> digest(const std::string &key, const char *purpose, std::uint64_t nonce,
                                     const std::string &identity) {
    std::string message = purpose;
    message.push_back('\0');
    // Highest byte first; the fixed width and the zero byte before it keep different inputs from
    // running together into one message.
    for (int shift = 56; shift >= 0; shift -= 8)
        message.push_back(static_cast<char>((nonce >> shift) & 0xff));
    message += identity;
    std::array<unsigned char, 32> out{};
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char *>(message.data()), message.size(), out.data(), &length) ||
        length != out.size())
        throw std::runtime_error("the fake service could not sign a file address");
    return out;
}

} // namespace

SignedAddress signedAddress(const std::string &key, std::uint64_t nonce, const std::string &identity) {
    std::array<unsigned char, 8> nonceBytes{};
    for (int i = 0; i < 8; ++i)
        nonceBytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>((nonce >> (56 - 8 * i)) & 0xff);
    const std::string front = hex(nonceBytes.data(), nonceBytes.size());
    // The digests are cut to 8 and 16 bytes, so the id has 16 + 16 = 32 digits and the token 16 +
    // 32 = 48.
    return {front + hex(digest(key, "job", nonce, identity).data(), 8),
            front + hex(digest(key, "file", nonce, identity).data(), 16)};
}

// Checks the shape only; a returned nonce does not mean that the digest matches.
std::optional<std::uint64_t> addressNonce(const std::string &idOrToken) {
    if (idOrToken.size() != 32 && idOrToken.size() != 48)
        return std::nullopt;
    const bool isHex = std::all_of(idOrToken.begin(), idOrToken.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
    if (!isHex)
        return std::nullopt;
    // Sixteen hexadecimal digits fill at most 64 bits, so the conversion cannot overflow.
    return std::stoull(idOrToken.substr(0, 16), nullptr, 16);
}

} // namespace fake_service
