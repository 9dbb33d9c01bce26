#pragma once
// The table of embedded web assets: each entry maps a path with a leading slash
// to the asset compressed as one brotli stream, expanded when served.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace lunvor::config {

class EmbeddedAssets {
 public:
  EmbeddedAssets() = default;

  /// The table compiled into the program (its only entry is "/index.html").
  static EmbeddedAssets compiled_in();

  /// Adds (or replaces) an entry holding compressed bytes that outlive the table.
  void insert(std::string key, std::span<const uint8_t> compressed);

  /// The expanded bytes of the asset under `key`. "" and "/" name
  /// "/index.html"; a key without its leading slash is accepted. Fails for an
  /// unknown key ("asset not found: <key>") and for a broken stream.
  Result<std::string> get(std::string_view key) const;

  /// The compressed bytes as stored, or an empty span for an unknown key.
  std::span<const uint8_t> compressed(std::string_view key) const;

  size_t size() const { return m_entries.size(); }

 private:
  std::map<std::string, std::span<const uint8_t>, std::less<>> m_entries;
};

/// Expands one brotli stream (RFC 7932); fails on a corrupt or truncated stream.
Result<std::string> brotli_decompress(std::span<const uint8_t> compressed);

/// The content type served for a path, by its extension ("text/html", ...).
std::string_view content_type_for(std::string_view path);

}  // namespace lunvor::config
