// The body of a vault: answer as WebKit reads it: a GInputStream whose every read decrypts at
// most the next segment of the attachment (vault::SealedRangeReader), so memory stays at a few
// segments whatever the file's size.
//
// WebKit reads it with g_input_stream_read_async, which runs each read on a GIO worker thread:
// decryption never runs on the main loop. A segment that does not authenticate fails the read
// with G_IO_ERROR_INVALID_DATA (its bytes are never given out) and every later read as well; a
// cancelled read fails with G_IO_ERROR_CANCELLED before it decrypts anything. Closing the
// stream, or dropping its last reference, closes the sealed file and wipes its key and the
// plaintext held.
#pragma once

#include <gio/gio.h>

#include <memory>

#include "core/vault/sealed_file.h"

namespace pendrel::shell {

// A new stream (full reference) over `body`, which it owns.
GInputStream* new_vault_body_stream(std::unique_ptr<vault::SealedRangeReader> body);

}  // namespace pendrel::shell
