// PNG decoding through gdk-pixbuf.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>

#include "desktop/image.h"
#include "shell/gtk/gobject_ptr.h"

namespace lunvor::desktop {

// Decodes PNG bytes into a packed RGBA buffer. The whole input goes to gdk-pixbuf's PNG loader at
// once, and the decoded image gets an alpha channel. Each row is then copied without the padding
// gdk-pixbuf may leave at its end.
Result<RgbaImage> decode_png(std::span<const uint8_t> png) {
  shell::gtk::GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return fail("no PNG loader");
  GError* error = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), &error) &&
            gdk_pixbuf_loader_close(loader.get(), &error);
  if (!ok) {
    std::string message = error ? error->message : "cannot decode PNG";
    if (error) g_error_free(error);
    // Closed again with errors ignored, so that a failed write never leaves the loader open when
    // it is released.
    gdk_pixbuf_loader_close(loader.get(), nullptr);
    return fail(message);
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  // The loader's pixbuf is only borrowed; add_alpha returns a new four-channel copy owned here,
  // which is why the loader can be released next.
  shell::gtk::GObjectPtr<GdkPixbuf> owned(pixbuf ? gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0)
                                                 : nullptr);
  loader.reset();
  if (!owned) return fail("cannot decode PNG");
  GdkPixbuf* rgba = owned.get();

  RgbaImage image;
  image.width = static_cast<uint32_t>(gdk_pixbuf_get_width(rgba));
  image.height = static_cast<uint32_t>(gdk_pixbuf_get_height(rgba));
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guint8* pixels = gdk_pixbuf_read_pixels(rgba);
  image.rgba.resize(size_t{image.width} * image.height * 4);
  // Only width × 4 bytes of each stride-long row are taken: a 3 × 2 image gives 24 bytes.
  for (uint32_t row = 0; row < image.height; ++row) {
    std::memcpy(image.rgba.data() + size_t{row} * image.width * 4, pixels + size_t(row) * stride,
                size_t{image.width} * 4);
  }
  return image;
}

}  // namespace lunvor::desktop
