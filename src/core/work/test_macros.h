// Test helper: expect a statement to throw AppError of one kind (and optionally one text).
#pragma once

#include <gtest/gtest.h>

#include "core/util/app_error.h"

// The kind is pasted after `Kind::`, so pass the bare enumerator, such as NotFound. Only AppError
// is caught; an exception of another type leaves the macro. Failures are non-fatal, and the test
// goes on.
#define EXPECT_APP_ERROR(statement, error_kind)                     \
  try {                                                             \
    statement;                                                      \
    ADD_FAILURE() << "no error from " #statement;                   \
  } catch (const ::pendrel::AppError& e) {                          \
    EXPECT_EQ(e.kind(), ::pendrel::AppError::Kind::error_kind) << e.message(); \
  }

// Compares text() exactly with the expected words, while message() is only printed when the kind
// differs. Use it where the order of checks matters, since the kind alone cannot tell two refusals
// apart.
#define EXPECT_VALIDATION(statement, expected_text)                                    \
  try {                                                                                \
    statement;                                                                         \
    ADD_FAILURE() << "no error from " #statement;                                      \
  } catch (const ::pendrel::AppError& e) {                                             \
    EXPECT_EQ(e.kind(), ::pendrel::AppError::Kind::Validation) << e.message();         \
    EXPECT_EQ(e.text(), expected_text);                                                \
  }
