#pragma once

// The window's background lookup: one worker per link change, showing its result in the window.

#include <atomic>
#include <cstdint>

#include "app/window/AppContext.h"
#include "text/Text.h"

namespace qubrelo {

// One lookup for id, run on a worker thread: asks the service, stores the reply and the record
// under the shared lock and shows the result through control writes carried out on the window's
// thread. A lookup whose stop flag is set (a newer lookup replaced it, or the window is
// closing), or that a newer lookup replaced (SharedState::BeginLookup), stores and shows
// nothing.
void LookupSound(AppContext& context, const Text& id, std::uint64_t lookup,
                 const std::atomic<bool>& stop);

// The worker routine of one lookup; id is the worker's own copy of soundId, stop its worker's
// flag.
void LookupWorkerEntry(AppContext& context, const Text& id, std::uint64_t lookup,
                       const std::atomic<bool>& stop);

// Starts a lookup of the current soundId on a worker of its own, after stopping the lookups
// still running; false when none could start.
bool StartLookup(AppContext& context);

}  // namespace qubrelo
