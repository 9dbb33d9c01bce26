#include "sse_daemon/event_handler.h"

#include <algorithm>
#include <span>

#include "base/text.h"
#include "config/identity.h"

namespace lunvor::sse_daemon {

namespace {

bool is_text_in(const json::Value* value, std::span<const std::string_view> list) {
  if (!value || !value->is_string()) return false;
  return std::ranges::find(list, std::string_view(value->as_string())) != list.end();
}

// The window counts as focused only when it exists and says so.
bool main_window_focused(desktop::AppHandle& app) {
  const auto window = app.get_window("main");
  if (!window) return false;
  const auto focused = window->is_focused();
  return focused && *focused;
}

// `category` when present (whatever its type), else `type`.
const json::Value* event_kind(const json::Value& event) {
  if (const auto* category = event.find("category")) return category;
  return event.find("type");
}

std::string pick_title(const json::Value& event) {
  const auto* title = event.find("title");
  if (title && title->is_string() && !title->as_string().empty()) return title->as_string();
  const auto* sender = event.find("sender");
  if (sender && sender->is_string()) return sender->as_string();
  return std::string(config::kProductName);
}

// The first of `message`, `body` and `data.message_content` that is present
// decides; a value that is not a non-blank text drops the event.
std::optional<std::string> pick_body(const json::Value& event) {
  const json::Value* chosen = event.find("message");
  if (!chosen) chosen = event.find("body");
  if (!chosen) {
    if (const auto* data = event.find("data")) chosen = data->find("message_content");
  }
  if (!chosen || !chosen->is_string()) return std::nullopt;
  const std::string_view trimmed = text::trim(chosen->as_string());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

bool SeenEventIds::insert(const std::string& id) {
  if (m_ids.contains(id)) return false;
  if (m_ids.size() > SEEN_EVENT_IDS_LIMIT) m_ids.clear();
  m_ids.insert(id);
  return true;
}

std::size_t SeenEventIds::size() const { return m_ids.size(); }

std::optional<std::string> event_identifier(const json::Value& event) {
  const auto* id = event.find("id");
  if (!id) return std::nullopt;
  if (id->is_string()) return id->as_string();
  if (id->kind() == json::Value::Kind::Int) return std::to_string(id->as_int());
  return std::nullopt;
}

void handle_stream_event(std::string_view data, desktop::AppHandle& app, SeenEventIds& seen) {
  if (text::trim(data).empty()) return;
  // JSON allows white space around the value, so the untrimmed text is parsed.
  const auto parsed = json::parse(data);
  if (!parsed) return;
  const json::Value& event = *parsed;

  // Recorded before every later test: a dropped event still blocks repeats.
  if (const auto id = event_identifier(event); id && !seen.insert(*id)) return;

  // Asked for every event that gets this far, also for those dropped below.
  const bool focused = main_window_focused(app);

  if (is_text_in(event_kind(event), IGNORED_EVENT_KINDS)) return;
  if (const auto* payload = event.find("data")) {
    if (is_text_in(payload->find("action"), IGNORED_EVENT_ACTIONS)) return;
  }
  if (focused) return;

  const std::string title = pick_title(event);
  const auto body = pick_body(event);
  if (!body) return;
  (void)app.notifications().show(title, *body);
}

}  // namespace lunvor::sse_daemon
