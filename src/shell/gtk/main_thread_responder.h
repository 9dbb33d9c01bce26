#pragma once
// The answer of one bridge call, which may be given and let go on any thread,
// while the web engine's side of it is touched on the main thread only.
//
// The page's reply object belongs to the web engine: answering it, and
// releasing it (a release without an answer tells the page "no answer"), are
// engine calls. A responder detached for a later answer travels to workers
// (the credential worker, the notification service's thread, an updater
// thread) and may end there, for instance when a worker's answer can no
// longer be posted because the main loop has ended.

#include <memory>
#include <string>

#include "desktop/desktop.h"
#include "shell/gtk/main_queue.h"

namespace lunvor::shell::gtk {

/// The engine's side of one bridge call's answer. Its calls and its
/// destruction (which releases the engine's objects) happen on the main
/// thread only; it gets at most one of the two answers.
class ReplyChannel {
 public:
  virtual ~ReplyChannel() = default;
  /// The call's value, as its JSON text.
  virtual void return_value(const std::string& json_text) = 0;
  virtual void return_error(const std::string& message) = 0;
};

/// A responder that answers through `channel`, which it owns together with
/// every responder detached from it. The first answer any of them gives
/// reaches the channel; when all of them are gone unanswered, the channel
/// gets the error "no answer". Both, and the channel's destruction, run at
/// once on the main thread and are posted to `queue` from any other thread.
/// Work the queue drops at close ends on the main thread: an answer is lost,
/// the channel then gets "no answer" and goes. Once the queue refuses work
/// (the main loop has ended, the process is ending), an answer from another
/// thread is dropped and the channel is never destroyed, on purpose: see
/// ReleaseOnMain in main_thread_responder.cpp.
std::unique_ptr<desktop::Responder> make_main_thread_responder(
    MainQueue& queue, std::unique_ptr<ReplyChannel> channel);

}  // namespace lunvor::shell::gtk
