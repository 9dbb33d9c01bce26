#include "updater/minisign.h"

#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace lunvor::updater {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

/// The file's lines without their line ends; a last empty line is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

Result<void> check_signatures(const uint8_t* message, size_t message_size, const MinisignKey& key,
                              const MinisignSignature& signature) {
  if (!sodium_ready()) return fail("the signature library could not be initialised");
  if (signature.key_id != key.key_id) {
    return fail("the signature was made with another key than the update key");
  }
  if (crypto_sign_verify_detached(signature.signature.data(), message, message_size,
                                  key.key.data()) != 0) {
    return fail("the signature does not match the file");
  }
  std::string global(reinterpret_cast<const char*>(signature.signature.data()),
                     signature.signature.size());
  global += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const uint8_t*>(global.data()), global.size(),
                                  key.key.data()) != 0) {
    return fail("the trusted comment of the signature does not verify");
  }
  return {};
}

}  // namespace

Result<std::string> base64_decode(std::string_view text) {
  if (!sodium_ready()) return fail("the signature library could not be initialised");
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return fail("not valid Base64");
  }
  out.resize(length);
  return out;
}

Result<MinisignKey> read_minisign_key(std::string_view file_text) {
  std::vector<std::string_view> lines = lines_of(file_text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) {
    return fail("the public key is not a minisign public-key file");
  }
  auto raw = base64_decode(lines[1]);
  if (!raw || raw->size() != 42 || !raw->starts_with("Ed")) {
    return fail("the public key is not a minisign Ed25519 key");
  }
  MinisignKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<MinisignSignature> read_minisign_signature(std::string_view file_text) {
  std::vector<std::string_view> lines = lines_of(file_text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return fail("the signature is not a minisign signature file");
  }
  auto raw = base64_decode(lines[1]);
  if (!raw || raw->size() != 74) return fail("the signature line is malformed");
  MinisignSignature signature;
  if (raw->starts_with("ED")) {
    signature.prehashed = true;
  } else if (!raw->starts_with("Ed")) {
    return fail("the signature uses an unknown algorithm");
  }
  std::memcpy(signature.key_id.data(), raw->data() + 2, 8);
  std::memcpy(signature.signature.data(), raw->data() + 10, 64);
  signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) return fail("the global signature line is malformed");
  std::memcpy(signature.global_signature.data(), global->data(), 64);
  return signature;
}

Result<void> verify_minisign(std::string_view content, const MinisignKey& key,
                             const MinisignSignature& signature) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(content.data());
  if (!signature.prehashed) return check_signatures(bytes, content.size(), key, signature);
  if (!sodium_ready()) return fail("the signature library could not be initialised");
  uint8_t hash[crypto_generichash_BYTES_MAX];
  crypto_generichash(hash, sizeof hash, bytes, content.size(), nullptr, 0);
  return check_signatures(hash, sizeof hash, key, signature);
}

Result<void> verify_minisign(int fd, const MinisignKey& key, const MinisignSignature& signature,
                             uint64_t max_size) {
  if (!sodium_ready()) return fail("the signature library could not be initialised");
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::string whole;  // the legacy algorithm signs the file itself
  std::vector<uint8_t> buffer(1 << 16);
  uint64_t offset = 0;
  for (;;) {
    ssize_t got = pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0)
      return fail(std::string("reading the downloaded file failed: ") + std::strerror(errno));
    if (got == 0) break;
    offset += static_cast<uint64_t>(got);
    if (offset > max_size) return fail("the downloaded file is larger than allowed");
    if (signature.prehashed) {
      crypto_generichash_update(&state, buffer.data(), static_cast<size_t>(got));
    } else {
      whole.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(got));
    }
  }
  if (!signature.prehashed) return verify_minisign(std::string_view(whole), key, signature);
  uint8_t hash[crypto_generichash_BYTES_MAX];
  crypto_generichash_final(&state, hash, sizeof hash);
  return check_signatures(hash, sizeof hash, key, signature);
}

}  // namespace lunvor::updater
