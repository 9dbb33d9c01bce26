#pragma once
// Files compiled into the program at build time (tools/embed.cpp writes their
// definitions): the web assets, the page scripts, the bridge relay script and
// the icons.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace lunvor::embedded {

/// One compiled-in file: its name and its bytes, which live for the whole run.
struct Blob {
  std::string_view name;
  const uint8_t* data = nullptr;
  size_t size = 0;

  std::span<const uint8_t> bytes() const { return {data, size}; }
  std::string_view text() const { return {reinterpret_cast<const char*>(data), size}; }
};

/// The web assets: the name is the path with a leading slash ("/index.html"),
/// the bytes are the file compressed as one brotli stream.
std::span<const Blob> compressed_assets();

/// The page scripts injected into every page of the main window, in order:
/// the core page interface first, then the service interfaces.
std::span<const Blob> page_scripts();

/// Other compiled-in files by name ("bridge-relay.js", "window-icon.png",
/// "default-window-icon.rgba"); nullptr for an unknown name.
const Blob* find_blob(std::string_view name);

}  // namespace lunvor::embedded
