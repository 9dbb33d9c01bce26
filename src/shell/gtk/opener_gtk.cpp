// The link opener: hands a URL to the desktop's default handler through GIO.

#include <gio/gio.h>

#include "shell/gtk/services.h"

namespace lunvor::platform {
namespace {

class GioLinkOpener final : public LinkOpener {
 public:
  Result<void> open_url(const std::string& url) override {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
      std::string message = error ? error->message : "no default handler for " + url;
      g_clear_error(&error);
      return fail(message);
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<LinkOpener> make_link_opener() { return std::make_unique<GioLinkOpener>(); }

}  // namespace lunvor::platform
