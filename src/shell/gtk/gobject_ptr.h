#pragma once
// Owning pointers for GLib objects: the reference is dropped when the pointer goes.

#include <glib-object.h>

#include <memory>

namespace lunvor::shell::gtk {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};

template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

}  // namespace lunvor::shell::gtk
