// Close-to-hide and the second-start hand-over of window `main`.

#include "window/window.h"

namespace lunvor {

void on_main_window_event(desktop::Window& window, desktop::WindowEvent& event) {
  if (event.kind() != desktop::WindowEvent::Kind::CloseRequested) return;
  event.prevent_close();
  // The page and its state live on in the hidden window; a failure to hide
  // (the window already gone) leaves nothing to do.
  (void)window.hide();
}

void on_second_instance(desktop::AppHandle& app, const std::vector<std::string>& /*args*/,
                        const std::string& /*cwd*/) {
  // What the new launch was given has no effect: it only brings the window back.
  if (auto window = app.get_window(kMainWindowLabel)) show_unminimize_focus(*window);
}

void show_unminimize_focus(desktop::Window& window) {
  (void)window.show();
  (void)window.unminimize();
  (void)window.set_focus();
}

}  // namespace lunvor
