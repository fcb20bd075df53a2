/*
 * Wraps a sealed file reader in a GObject input stream, so that GIO can pull decrypted bytes from
 * it. The factory places the reader in the new instance, reads go through it, and closing or
 * finalizing deletes it, whichever comes first; a null pointer therefore means closed. Exceptions
 * of the reader become GError values here, since they must not pass through GLib's C frames.
 */
#include "platform/shell/vault_stream.h"

#include <span>
#include <utility>

#include "core/util/app_error.h"

namespace pendrel::shell {
namespace {

// GObject allocates this as zeroed memory and runs no C++ constructor or destructor, hence a plain
// owning pointer. `parent` must stay the first member for GObject's casts to work.
struct PendrelVaultBodyStream {
  GInputStream parent;
  vault::SealedRangeReader* body;  // owned; null once closed
};

struct PendrelVaultBodyStreamClass {
  GInputStreamClass parent_class;
};

GType vault_body_stream_get_type();

G_DEFINE_TYPE(PendrelVaultBodyStream, vault_body_stream, G_TYPE_INPUT_STREAM)

PendrelVaultBodyStream* as_vault_stream(GInputStream* stream) {
  return G_TYPE_CHECK_INSTANCE_CAST(stream, vault_body_stream_get_type(), PendrelVaultBodyStream);
}

// A stream that is closed and then finalized comes here twice; the reset pointer makes the second
// delete do nothing.
void drop_body(PendrelVaultBodyStream* self) {
  delete self->body;  // closes the file, wipes the key and the plaintext
  self->body = nullptr;
}

gssize vault_body_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
                              GError** error) {
  PendrelVaultBodyStream* self = as_vault_stream(stream);
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
  if (self->body == nullptr) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_CLOSED, "the attachment is closed");
    return -1;
  }
  try {
    // GIO takes 0 as the end of the body and fewer than `count` bytes as a normal short read.
    return static_cast<gssize>(self->body->read(std::span(static_cast<std::uint8_t*>(buffer), count)));
  } catch (const AppError& e) {
    const bool damaged = e.kind() == AppError::Kind::Crypto;
    g_set_error_literal(error, G_IO_ERROR, damaged ? G_IO_ERROR_INVALID_DATA : G_IO_ERROR_FAILED,
                        damaged ? "the attachment is damaged" : "the attachment cannot be read");
  } catch (...) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, "the attachment cannot be read");
  }
  return -1;
}

gboolean vault_body_stream_close(GInputStream* stream, GCancellable*, GError**) {
  drop_body(as_vault_stream(stream));
  return TRUE;
}

void vault_body_stream_finalize(GObject* object) {
  drop_body(reinterpret_cast<PendrelVaultBodyStream*>(object));
  // The parent's finalize has to be called last, to release what the base classes hold.
  G_OBJECT_CLASS(vault_body_stream_parent_class)->finalize(object);
}

void vault_body_stream_class_init(PendrelVaultBodyStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = vault_body_stream_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = vault_body_stream_read;
  G_INPUT_STREAM_CLASS(klass)->close_fn = vault_body_stream_close;
}

void vault_body_stream_init(PendrelVaultBodyStream* self) { self->body = nullptr; }

}  // namespace

GInputStream* new_vault_body_stream(std::unique_ptr<vault::SealedRangeReader> body) {
  auto* stream = static_cast<PendrelVaultBodyStream*>(g_object_new(vault_body_stream_get_type(), nullptr));
  stream->body = body.release();
  return G_INPUT_STREAM(stream);
}

}  // namespace pendrel::shell
