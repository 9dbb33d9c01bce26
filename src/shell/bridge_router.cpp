/*
 * Turns the relay's posted text into a PageMessage and hands admitted calls to a list of command
 * handlers. read_page_message parses the outer object, then parses the args string as JSON of its
 * own. route_bridge_call runs the access check first. Past it, every answer goes through a
 * OnceResponder wrapped around the caller's responder, so only the first answer reaches the page,
 * whether a second comes from the handler or from the router's own rejections.
 */
#include "shell/bridge_router.h"

namespace lunvor::shell {

namespace {

/// Passes answers through and remembers whether one was given; a second
/// answer is dropped so the page sees exactly one.
class OnceResponder : public desktop::Responder {
 public:
  explicit OnceResponder(desktop::Responder& inner) : m_inner(inner) {}
  void resolve(json::Value value) override {
    if (m_answered) return;
    m_answered = true;
    m_inner.resolve(std::move(value));
  }
  void reject(std::string message) override {
    if (m_answered) return;
    m_answered = true;
    m_inner.reject(std::move(message));
  }
  // A detached responder answers later, so the call counts as answered and the router adds no
  // "gave no answer" rejection; when the inner responder gives nothing back, the call stays open.
  std::unique_ptr<desktop::Responder> detach() override {
    if (m_answered) return nullptr;
    auto later = m_inner.detach();
    if (later) m_answered = true;
    return later;
  }
  bool answered() const { return m_answered; }

 private:
  desktop::Responder& m_inner;
  bool m_answered = false;
};

}  // namespace

Result<PageMessage> read_page_message(std::string_view text) {
  auto outer = json::parse(text);
  if (!outer) return fail("malformed bridge message: " + outer.error());
  const json::Value* cmd = outer->find("cmd");
  const json::Value* args = outer->find("args");
  const json::Value* page = outer->find("page");
  if (!cmd || !cmd->is_string()) return fail("malformed bridge message: no command name");
  if (!args || !args->is_string()) return fail("malformed bridge message: no arguments");
  if (!page || !page->is_string()) return fail("malformed bridge message: no page address");
  auto parsed_args = json::parse(args->as_string());
  if (!parsed_args) return fail("malformed bridge arguments: " + parsed_args.error());
  return PageMessage{cmd->as_string(), std::move(*parsed_args), page->as_string()};
}

void route_bridge_call(const desktop::BridgeCall& call, const config::AccessControl& access,
                       std::span<const CommandHandler> handlers, desktop::AppHandle& app,
                       desktop::Responder& responder) {
  if (auto admitted = access.admit(call); !admitted) {
    responder.reject(admitted.error());
    return;
  }
  OnceResponder once(responder);
  for (const CommandHandler& handler : handlers) {
    if (!handler(call, app, once)) continue;
    if (!once.answered()) once.reject("command " + call.command + " gave no answer");
    return;
  }
  once.reject("command " + call.command + " not found");
}

}  // namespace lunvor::shell
