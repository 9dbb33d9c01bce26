#include "shell/gtk/main_thread_responder.h"

#include <utility>

namespace lunvor::shell::gtk {

namespace {

/// What a responder and the responders detached from it share. Touched on the
/// main thread only, its destruction included (see ReleaseOnMain).
struct SharedReply {
  std::unique_ptr<ReplyChannel> channel;
  bool answered = false;

  ~SharedReply() {
    if (!answered) channel->return_error("no answer");
  }
};

/// A shared reply on its way to the main thread to end there: it goes with
/// the posted work that holds this, if that work ends on the main thread (it
/// ran, or the queue dropped it at close). Work that ends on another thread
/// (the queue refused it) leaves the reply alone: see ReleaseOnMain.
class PostedRelease {
 public:
  PostedRelease(MainQueue& queue, SharedReply* reply) : m_queue(queue), m_reply(reply) {}
  PostedRelease(const PostedRelease&) = delete;
  PostedRelease& operator=(const PostedRelease&) = delete;
  ~PostedRelease() {
    if (m_queue.on_main_thread()) delete m_reply;
  }

 private:
  MainQueue& m_queue;
  SharedReply* m_reply;
};

/// The deleter of the shared reply: its last owner may let go on any thread.
/// On the main thread the reply goes at once; from another thread its end is
/// posted to the main loop. When the queue refuses that work, the main loop
/// has ended and the reply is left alone until the process ends, on purpose:
/// destroying it on this thread would call the engine off its thread, the
/// main thread takes no more work, answering the page has no use any more
/// (the process ends right after its loop), and one small object left at
/// exit costs nothing.
struct ReleaseOnMain {
  MainQueue* queue;
  void operator()(SharedReply* reply) const {
    if (queue->on_main_thread()) {
      delete reply;
      return;
    }
    (void)queue->post([release = std::make_shared<PostedRelease>(*queue, reply)] {});
  }
};

class MainThreadResponder final : public desktop::Responder {
 public:
  MainThreadResponder(MainQueue& queue, std::shared_ptr<SharedReply> shared)
      : m_queue(queue), m_shared(std::move(shared)) {}

  void resolve(json::Value value) override {
    if (m_answered) return;
    m_answered = true;
    answer([text = json::write(value)](ReplyChannel& channel) { channel.return_value(text); });
  }

  void reject(std::string message) override {
    if (m_answered) return;
    m_answered = true;
    answer(
        [message = std::move(message)](ReplyChannel& channel) { channel.return_error(message); });
  }

  std::unique_ptr<desktop::Responder> detach() override {
    if (m_answered) return nullptr;
    m_answered = true;
    return std::make_unique<MainThreadResponder>(m_queue, m_shared);
  }

 private:
  /// Gives the answer on the main thread. Work the queue refuses is
  /// destroyed here, which only lets go of the shared reply (ReleaseOnMain);
  /// work it drops at close lets go of it on the main thread.
  template <typename Give>
  void answer(Give give) {
    auto work = [shared = m_shared, give = std::move(give)] {
      if (shared->answered) return;
      shared->answered = true;
      give(*shared->channel);
    };
    if (m_queue.on_main_thread()) {
      work();
    } else {
      (void)m_queue.post(std::move(work));
    }
  }

  MainQueue& m_queue;
  std::shared_ptr<SharedReply> m_shared;
  bool m_answered = false;  // this responder has answered or handed the answer on
};

}  // namespace

std::unique_ptr<desktop::Responder> make_main_thread_responder(
    MainQueue& queue, std::unique_ptr<ReplyChannel> channel) {
  std::shared_ptr<SharedReply> shared(new SharedReply{std::move(channel)}, ReleaseOnMain{&queue});
  return std::make_unique<MainThreadResponder>(queue, std::move(shared));
}

}  // namespace lunvor::shell::gtk
