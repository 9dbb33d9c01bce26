/*
 * Parses minisign public-key and signature files and checks a file against them with libsodium's
 * Ed25519 and BLAKE2b. The readers cut their input with first_lines and check comment lines as
 * minisign -V would. They then decode the Base64 lines with the strict base64_decode below and
 * copy the fixed-size fields out. verify_minisign hashes or buffers the file according to the
 * signature's algorithm. check_signatures then requires, in this order, matching key ids, a valid
 * file signature, and a valid global signature over the signature bytes and trusted comment.
 */
#include "updater/minisign.h"

#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace lunvor::updater {

namespace {

// Each comment line must begin with its prefix; read_minisign_signature cuts kTrusted's length off
// to keep only the trusted comment's text.
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// How `minisign -V` reads a signature file, so that both accept the same
// files: each line ends at '\n' and loses its trailing '\r's; the comment
// lines must end with '\n', hold no NUL and fit minisign's line buffers
// (1,023 and 8,191 bytes with the '\n'); the last line may end without '\n';
// whatever follows the fourth line is not read.
constexpr size_t kMaxUntrustedLine = 1023;
constexpr size_t kMaxTrustedLine = 8191;

// length counts the raw bytes, including any '\r's later stripped from text, so the buffer limits
// apply to what minisign itself reads.
struct Line {
  std::string_view text;  // without the line end
  size_t length = 0;      // bytes with the '\n'
  bool ended = false;     // a '\n' ended it
};

/// The first `count` lines of `text` (fewer when it has fewer).
std::vector<Line> first_lines(std::string_view text, size_t count) {
  std::vector<Line> lines;
  while (!text.empty() && lines.size() < count) {
    // Text ending in '\n' yields no empty last line, since the loop stops once nothing follows it.
    // For "a\r\nb" the lines are "a" (length 3, ended) and "b" (length 1, not ended).
    size_t end = text.find('\n');
    Line line;
    line.ended = end != std::string_view::npos;
    line.text = text.substr(0, end);
    line.length = line.text.size() + (line.ended ? 1 : 0);
    while (line.text.ends_with('\r')) line.text.remove_suffix(1);
    lines.push_back(line);
    if (!line.ended) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

/// A comment line as minisign takes it: ended, without NUL, within `limit`.
bool comment_line(const Line& line, std::string_view prefix, size_t limit) {
  // The limit already counts the '\n': a line of 1,023 bytes with its '\n' passes, one of 1,024
  // fails.
  return line.ended && line.length <= limit && line.text.starts_with(prefix) &&
         line.text.find('\0') == std::string_view::npos;
}

// Only the standard alphabet is accepted. '=' and every other byte give -1, so padding passes only
// where base64_decode leaves it out of the loop.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool sodium_ready() {
  // A function-local static runs sodium_init once, even with concurrent callers; sodium_init
  // returns 1 when already initialised, which also counts as ready.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

Result<void> check_signatures(const uint8_t* message, size_t message_size, const MinisignKey& key,
                              const MinisignSignature& signature) {
  if (!sodium_ready()) return fail("the signature library could not be initialised");
  // Key ids are compared before any cryptography, so a signature by another key gets its own
  // error.
  if (signature.key_id != key.key_id) {
    return fail("the signature was made with another key than the update key");
  }
  if (crypto_sign_verify_detached(signature.signature.data(), message, message_size,
                                  key.key.data()) != 0) {
    return fail("the signature does not match the file");
  }
  // The global signature covers the 64 signature bytes followed by the trusted comment text,
  // without prefix or line end. A changed trusted comment fails here even when the file signature
  // verified.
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
  // Checked here, not by a library decoder: libsodium 1.0.18 takes any byte
  // from 0x80 up as '/', which would let many texts stand for one value.
  if (text.size() % 4 != 0) return fail("not valid Base64");
  // Only the last two characters can count as padding; a '=' anywhere before them reaches
  // base64_value inside the loop and fails.
  size_t padding = 0;
  if (text.ends_with("==")) {
    padding = 2;
  } else if (text.ends_with('=')) {
    padding = 1;
  }
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t bits = 0;
  int count = 0;
  // Every four letters give 24 bits, emitted as three bytes; bits and count carry the letters of a
  // padded last group to the step after the loop.
  for (size_t i = 0; i < text.size() - padding; ++i) {
    int value = base64_value(text[i]);
    if (value < 0) return fail("not valid Base64");
    bits = (bits << 6) | static_cast<uint32_t>(value);
    if (++count == 4) {
      out.push_back(static_cast<char>(bits >> 16));
      out.push_back(static_cast<char>(bits >> 8));
      out.push_back(static_cast<char>(bits));
      bits = 0;
      count = 0;
    }
  }
  // The last group: 2 letters and "==" make one byte, 3 and "=" two.
  if (padding == 2) {
    out.push_back(static_cast<char>(bits >> 4));
  } else if (padding == 1) {
    // For "TWE=" the three letters leave bits = 79236; bits >> 10 is 77 ('M') and bits >> 2 keeps
    // its low byte 97 ('a'), giving "Ma".
    out.push_back(static_cast<char>(bits >> 10));
    out.push_back(static_cast<char>(bits >> 2));
  }
  return out;
}

Result<MinisignKey> read_minisign_key(std::string_view file_text) {
  std::vector<Line> lines = first_lines(file_text, 3);
  // Asking for three lines detects anything after the key line: trailing text or an extra empty
  // line makes three and is refused.
  if (lines.size() != 2 || !comment_line(lines[0], kUntrusted, kMaxUntrustedLine)) {
    return fail("the public key is not a minisign public-key file");
  }
  auto raw = base64_decode(lines[1].text);
  // 42 bytes: "Ed" (2), the key id (8) and the Ed25519 key (32).
  if (!raw || raw->size() != 42 || !raw->starts_with("Ed")) {
    return fail("the public key is not a minisign Ed25519 key");
  }
  MinisignKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<MinisignSignature> read_minisign_signature(std::string_view file_text) {
  std::vector<Line> lines = first_lines(file_text, 4);
  if (lines.size() != 4 || !comment_line(lines[0], kUntrusted, kMaxUntrustedLine) ||
      !comment_line(lines[2], kTrusted, kMaxTrustedLine)) {
    return fail("the signature is not a minisign signature file");
  }
  auto raw = base64_decode(lines[1].text);
  // 74 bytes: the algorithm (2), the key id (8) and the signature (64); the algorithm is checked
  // only after the size.
  if (!raw || raw->size() != 74) return fail("the signature line is malformed");
  MinisignSignature signature;
  if (raw->starts_with("ED")) {
    signature.prehashed = true;
  } else if (!raw->starts_with("Ed")) {
    return fail("the signature uses an unknown algorithm");
  }
  std::memcpy(signature.key_id.data(), raw->data() + 2, 8);
  std::memcpy(signature.signature.data(), raw->data() + 10, 64);
  // Stored without the prefix; check_signatures appends exactly this text to the signature bytes.
  signature.trusted_comment = std::string(lines[2].text.substr(kTrusted.size()));
  auto global = base64_decode(lines[3].text);
  if (!global || global->size() != 64) return fail("the global signature line is malformed");
  std::memcpy(signature.global_signature.data(), global->data(), 64);
  return signature;
}

Result<void> verify_minisign(std::string_view content, const MinisignKey& key,
                             const MinisignSignature& signature) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(content.data());
  if (!signature.prehashed) return check_signatures(bytes, content.size(), key, signature);
  if (!sodium_ready()) return fail("the signature library could not be initialised");
  // crypto_generichash_BYTES_MAX is 64, the BLAKE2b-512 digest that the "ED" algorithm signs.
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
    // pread reads from offset 0 whatever the descriptor's position and leaves that position
    // unchanged.
    ssize_t got = pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    // A read interrupted by a signal is retried at the same offset.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0)
      return fail(std::string("reading the downloaded file failed: ") + std::strerror(errno));
    if (got == 0) break;
    offset += static_cast<uint64_t>(got);
    // Checked after each read: a file of exactly max_size bytes passes, and reading stops at the
    // first chunk beyond it.
    if (offset > max_size) return fail("the downloaded file is larger than allowed");
    if (signature.prehashed) {
      crypto_generichash_update(&state, buffer.data(), static_cast<size_t>(got));
    } else {
      whole.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(got));
    }
  }
  // For "Ed" the whole file was kept in memory and goes through the in-memory overload; for "ED"
  // only the streamed hash is signed.
  if (!signature.prehashed) return verify_minisign(std::string_view(whole), key, signature);
  uint8_t hash[crypto_generichash_BYTES_MAX];
  crypto_generichash_final(&state, hash, sizeof hash);
  return check_signatures(hash, sizeof hash, key, signature);
}

}  // namespace lunvor::updater
