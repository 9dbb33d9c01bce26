#pragma once
// Checking a minisign signature of a file against a public key.
//
// Public-key file: an untrusted comment line, then the Base64 of "Ed", the
// 8-byte key id and the 32-byte Ed25519 key. Signature file: an untrusted
// comment line; the Base64 of the algorithm ("Ed": Ed25519 over the file,
// "ED": Ed25519 over the file's BLAKE2b-512 hash), the key id and the 64-byte
// signature; "trusted comment: <text>"; the Base64 of the global signature,
// Ed25519 over (signature bytes || trusted comment text).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace lunvor::updater {

struct MinisignKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<uint8_t, 64> global_signature{};
};

/// Reads the text of a public-key file.
Result<MinisignKey> read_minisign_key(std::string_view file_text);

/// Reads the text of a signature file.
Result<MinisignSignature> read_minisign_signature(std::string_view file_text);

/// Standard Base64 (with padding) to bytes; fails on anything else.
Result<std::string> base64_decode(std::string_view text);

/// Checks `signature` of the file open at `fd` (read from its start, at most
/// `max_size` bytes) against `key`: the key ids match, the file's signature
/// and the trusted comment's global signature verify.
Result<void> verify_minisign(int fd, const MinisignKey& key, const MinisignSignature& signature,
                             uint64_t max_size);

/// verify_minisign for a file whose whole content is in memory.
Result<void> verify_minisign(std::string_view content, const MinisignKey& key,
                             const MinisignSignature& signature);

}  // namespace lunvor::updater
