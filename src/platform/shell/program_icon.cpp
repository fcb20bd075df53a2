/*
 * Decodes the embedded logo through a pixbuf loader and hands the caller its own reference.
 */
#include "platform/shell/program_icon.h"

#include "core/assets/assets.h"

namespace pendrel::shell {

GdkPixbuf* program_icon() {
  const auto bytes = assets::find(kProgramIconPath);
  if (!bytes) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GdkPixbuf* icon = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()), bytes->size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    icon = gdk_pixbuf_loader_get_pixbuf(loader);
    // The loader owns the pixbuf it returns, so a reference is taken before the loader is
    // released.
    if (icon != nullptr) g_object_ref(icon);
  } else {
    // A loader must be closed before its last reference is dropped, even after a failed write.
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return icon;
}

}  // namespace pendrel::shell
