#include "gamecenter/app_bundle_scanner.h"

#include <string.h>

#include <array>

#include "base/text.h"
#include "gamecenter/scan_fs.h"
#include "gamecenter/scan_lines.h"
#include "gamecenter/slug.h"
#include "json/json.h"
#include "os/process_run.h"

namespace lunvor::gamecenter {

namespace {

/// Position of the first `needle` in `hay` at or after `from`, or npos. A
/// property list holds a "<" every few bytes, which makes the first-byte
/// search of string_view::find slow; memmem is not misled by that.
size_t find_bytes(std::string_view hay, std::string_view needle, size_t from) {
  if (from > hay.size()) return std::string_view::npos;
  const void* at = ::memmem(hay.data() + from, hay.size() - from, needle.data(), needle.size());
  return at == nullptr ? std::string_view::npos
                       : static_cast<size_t>(static_cast<const char*>(at) - hay.data());
}

constexpr std::string_view kKeyOpen = "<key>", kKeyClose = "</key>";

/// extract_xml_plist_key for several keys in one pass over the "<key>" tags
/// (every "<key>KEY</key>" begins with one): `values[i]` for `keys[i]`.
template <size_t N>
std::array<std::optional<std::string>, N> extract_xml_plist_keys(
    std::string_view plist, const std::array<std::string_view, N>& keys) {
  constexpr size_t npos = std::string_view::npos;
  std::array<size_t, N> at;
  at.fill(npos);
  size_t missing = N;
  for (size_t tag = find_bytes(plist, kKeyOpen, 0); tag != npos && missing != 0;
       tag = find_bytes(plist, kKeyOpen, tag + kKeyOpen.size())) {
    std::string_view rest = plist.substr(tag + kKeyOpen.size());
    for (size_t i = 0; i < N; ++i) {
      if (at[i] == npos && rest.starts_with(keys[i]) &&
          rest.substr(keys[i].size()).starts_with(kKeyClose)) {
        at[i] = tag;
        --missing;
      }
    }
  }
  constexpr std::string_view kOpen = "<string>", kClose = "</string>";
  std::array<std::optional<std::string>, N> values;
  for (size_t i = 0; i < N; ++i) {
    if (at[i] == npos) continue;
    size_t open =
        find_bytes(plist, kOpen, at[i] + kKeyOpen.size() + keys[i].size() + kKeyClose.size());
    if (open == npos) continue;
    size_t start = open + kOpen.size();
    size_t close = find_bytes(plist, kClose, start);
    if (close == npos) continue;
    values[i] = std::string(trim_text(plist.substr(start, close - start)));
  }
  return values;
}

}  // namespace

std::optional<std::string> extract_xml_plist_key(std::string_view plist, std::string_view key) {
  return std::move(extract_xml_plist_keys<1>(plist, {key})[0]);
}

namespace {

/// The trimmed string at `key`, nothing when missing or of another type.
std::optional<std::string> json_string(const json::Value& value, std::string_view key) {
  const json::Value* field = value.find(key);
  if (field == nullptr || !field->is_string()) return std::nullopt;
  return std::string(trim_text(field->as_string()));
}

std::optional<BundleFacts> facts_from_tool(const std::string& plist_path,
                                           const std::string& plist_tool) {
  auto run = os::run_process(plist_tool, {"-convert", "json", "-o", "-", plist_path});
  if (!run || run->exit_status != 0 || run->output_truncated) return std::nullopt;
  auto value = json::parse(run->standard_output);
  if (!value) return std::nullopt;
  BundleFacts facts;
  auto display = json_string(*value, "CFBundleDisplayName");
  if (!display) display = json_string(*value, "CFBundleName");
  facts.display_name = display.value_or("");
  facts.identifier = json_string(*value, "CFBundleIdentifier").value_or("");
  facts.category = json_string(*value, "LSApplicationCategoryType").value_or("");
  return facts;
}

BundleFacts facts_from_text(const std::string& plist_path, std::string& buffer) {
  BundleFacts facts;
  if (!read_utf8_file(plist_path, buffer)) return facts;
  auto values = extract_xml_plist_keys<4>(
      buffer,
      {"CFBundleDisplayName", "CFBundleName", "CFBundleIdentifier", "LSApplicationCategoryType"});
  facts.display_name = std::move(values[0] ? values[0] : values[1]).value_or("");
  facts.identifier = std::move(values[2]).value_or("");
  facts.category = std::move(values[3]).value_or("");
  return facts;
}

/// A bundle's name ends in ".app" (lower case) after at least one character.
bool has_bundle_name(std::string_view name) { return name.size() > 4 && name.ends_with(".app"); }

struct Candidate {
  std::string path;
  bool trusted;
};

/// The candidates of one root, in listing order.
std::vector<Candidate> root_candidates(const std::string& root, BundleTrust trust) {
  std::vector<Candidate> candidates;
  if (!path_exists(root)) return candidates;
  auto last = last_component(root);
  if (last && has_bundle_name(*last) && is_directory(root)) {
    candidates.push_back({root, true});
    return candidates;
  }
  list_directory(root, [&](const DirEntry& entry) {
    if (has_bundle_name(entry.name()) && entry.is_directory()) {
      candidates.push_back({entry.path(), trust == BundleTrust::Trusted});
    }
  });
  return candidates;
}

std::string fallback_title(const std::string& bundle_path) {
  auto last = last_component(bundle_path);
  if (!last || !text::is_valid_utf8(*last)) return "App";
  std::string_view name = *last;
  if (name.ends_with(".app")) name.remove_suffix(4);
  return std::string(name);
}

std::string genre_for(std::string_view title) {
  std::string lowered = text::ascii_lower(title);
  for (std::string_view client : {"moonlight", "parsec", "chiaki"}) {
    if (lowered.find(client) != std::string::npos) return "Game Streaming";
  }
  return "macOS App";
}

void examine(const Candidate& candidate, bool tool_present, const std::string& plist_tool,
             std::string& buffer, GameSink& sink) {
  std::string plist_path = join_path(join_path(candidate.path, "Contents"), "Info.plist");
  BundleFacts facts;
  if (tool_present) {
    // The tool gets only regular files: on a named pipe it would wait
    // forever. Anything else that exists fails both routes all the same.
    if (is_regular_file(plist_path)) facts = read_bundle_facts(plist_path, plist_tool);
  } else {
    // Without the tool only the text route is left, and reading a missing
    // file fails just as the existence test would: no facts.
    facts = facts_from_text(plist_path, buffer);
  }

  if (text::ascii_istarts_with(facts.identifier, "com.valvesoftware.steam.app.")) return;
  std::string title =
      facts.display_name.empty() ? fallback_title(candidate.path) : std::move(facts.display_name);
  bool accepted = candidate.trusted ||
                  text::ascii_lower(facts.category).find("games") != std::string::npos ||
                  contains_gaming_keyword(title) || contains_gaming_keyword(facts.identifier);
  if (!accepted) return;

  std::string slug = "macos-" + slugify(title);
  sink.add(std::move(slug), [&](DiscoveredGame& game) {
    std::string path = path_text(candidate.path);
    game.genre = genre_for(title);
    game.title = std::move(title);
    game.store = "macos_app";
    game.store_app_id = facts.identifier.empty() ? path : std::move(facts.identifier);
    game.executable_path = path;
    game.description = "Lokale macOS-App (" + path + ")";
  });
}

}  // namespace

BundleFacts read_bundle_facts(const std::string& plist_path, const std::string& plist_tool) {
  if (auto facts = facts_from_tool(plist_path, plist_tool)) return std::move(*facts);
  std::string buffer;
  return facts_from_text(plist_path, buffer);
}

void scan_macos_apps(const std::vector<std::string>& roots, BundleTrust trust,
                     SeenSlugs& seen_slugs, std::vector<DiscoveredGame>& games,
                     const std::string& plist_tool) {
  GameSink sink(seen_slugs, games);
  // A tool that is not there cannot be started: asking once per call spares
  // a failed process start for every bundle on systems without it.
  bool tool_present = path_exists(plist_tool);
  std::string buffer;
  for (const auto& root : roots) {
    for (const auto& candidate : root_candidates(root, trust)) {
      examine(candidate, tool_present, plist_tool, buffer, sink);
    }
  }
}

}  // namespace lunvor::gamecenter
