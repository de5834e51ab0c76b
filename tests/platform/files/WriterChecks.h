#pragma once

// The writer's results as the file tests check them: a call's outcome as text, so that a failed
// check shows the writer's own reason, and a new file kept in an optional, which a test can end
// early (reset()) to see what its destructor leaves.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "platform/files/AtomicFile.h"
#include "text/Result.h"

namespace qubrelo::testing {

// "ok", or "failed: " and the error's message.
inline std::string Outcome(const Result<void, files::FileError>& result) {
    return result.ok() ? "ok" : "failed: " + result.error().message;
}

// "placed", "taken", or "failed: " and the error's message.
inline std::string Outcome(const Result<files::Placement, files::FileError>& result) {
    if (!result.ok()) return "failed: " + result.error().message;
    return *result == files::Placement::Placed ? "placed" : "taken";
}

// The new file; none, with the failure recorded, when it could not be made.
inline std::optional<files::AtomicFile> Created(Result<files::AtomicFile, files::FileError> made) {
    if (!made.ok()) {
        ADD_FAILURE() << "cannot make the file: " << made.error().message;
        return std::nullopt;
    }
    return std::move(made).value();
}

}  // namespace qubrelo::testing
