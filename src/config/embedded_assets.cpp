/*
 * Holds web assets as brotli-compressed byte spans keyed by path and expands one on request.
 * compiled_in fills the table from the compiled-in blobs. get and compressed normalise the key the
 * same way before the map lookup. get then passes the stored span to brotli_decompress, which
 * streams it through a fixed 16 KiB stack buffer. content_type_for picks a response type from the
 * path suffix alone.
 */
#include "config/embedded_assets.h"

#include <brotli/decode.h>

#include <memory>

#include "config/embedded_data.h"

namespace lunvor::config {

// Blob names become keys unchanged, while lookups always add a leading slash, so a blob whose name
// lacks one can never be found.
EmbeddedAssets EmbeddedAssets::compiled_in() {
  EmbeddedAssets table;
  for (const embedded::Blob& blob : embedded::compressed_assets()) {
    table.insert(std::string(blob.name), blob.bytes());
  }
  return table;
}

// Assignment replaces an existing entry; only the span is kept, not a copy of the bytes.
void EmbeddedAssets::insert(std::string key, std::span<const uint8_t> compressed) {
  m_entries[std::move(key)] = compressed;
}

namespace {
// "" and "/" give "/index.html", and "app.js" gives "/app.js"; nothing else is rewritten, so
// "/dir/" is looked up as is.
std::string normalise_key(std::string_view key) {
  if (key.empty() || key == "/") return "/index.html";
  if (key.front() != '/') return "/" + std::string(key);
  return std::string(key);
}
}  // namespace

std::span<const uint8_t> EmbeddedAssets::compressed(std::string_view key) const {
  auto it = m_entries.find(normalise_key(key));
  return it == m_entries.end() ? std::span<const uint8_t>() : it->second;
}

Result<std::string> EmbeddedAssets::get(std::string_view key) const {
  auto it = m_entries.find(normalise_key(key));
  if (it == m_entries.end()) return fail("asset not found: " + std::string(key));
  return brotli_decompress(it->second);
}

Result<std::string> brotli_decompress(std::span<const uint8_t> compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!state) return fail("brotli decoder could not be created");
  std::string out;
  size_t available_in = compressed.size();
  const uint8_t* next_in = compressed.data();
  uint8_t buffer[16384];
  for (;;) {
    size_t available_out = sizeof buffer;
    uint8_t* next_out = buffer;
    BrotliDecoderResult result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                               &available_out, &next_out, nullptr);
    // Whatever the decoder wrote this round is appended before the result is inspected, so the
    // last round's output is kept on success.
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Success with input left over means more bytes follow the end of the stream.
        if (available_in != 0) return fail("brotli stream followed by extra bytes");
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // All input was handed over at the start, so a request for more means the stream ended
        // early.
        return fail("brotli stream is truncated");
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return fail(std::string("brotli stream is corrupt: ") +
                    BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
    }
  }
}

// Matching is by exact, case-sensitive suffix, so "/A.HTML" gets application/octet-stream.
std::string_view content_type_for(std::string_view path) {
  auto ends_with = [&](std::string_view ext) { return path.ends_with(ext); };
  if (ends_with(".html") || ends_with(".htm")) return "text/html";
  if (ends_with(".js") || ends_with(".mjs")) return "text/javascript";
  if (ends_with(".css")) return "text/css";
  if (ends_with(".json")) return "application/json";
  if (ends_with(".svg")) return "image/svg+xml";
  if (ends_with(".png")) return "image/png";
  if (ends_with(".ico")) return "image/x-icon";
  if (ends_with(".wasm")) return "application/wasm";
  return "application/octet-stream";
}

}  // namespace lunvor::config
