#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "app/core/SoundRecord.h"
#include "text/Text.h"

namespace qubrelo {

// One slot of the current sound, copied out together.
struct SoundSlot {
    Text availability;
    Text url;
};

// The state the handlers and the lookup workers share, from start-up to exit.
class SharedState {
  public:
    // Window's thread only: written by the radio buttons and the created handler, read by the
    // save handlers. 0 none chosen, 1 the 32 slot, 2 the 64 slot, 3 the 128 slot.
    int selectedBitrate = 0;
    // Window's thread only: written by the link check. A lookup takes its own copy at start.
    Text soundId;

    // What the lookups store and the save handlers read is behind one lock; these copy it out.
    SoundSlot CopySlot(Slot slot) const;
    Text CopyUrl(Slot slot) const;
    SoundRecord CopySoundRecord() const;
    Text CopyLastSoundReply() const;

    // Replaces the reply and the record as a whole. whileLocked runs under the same lock, so
    // what it does (posting control writes) is ordered exactly like the stores.
    void StoreLookupResult(Text reply, SoundRecord record,
                           const std::function<void()>& whileLocked = {});

    // A new lookup begins: the results of every lookup begun before it are of no use any more.
    std::uint64_t BeginLookup();
    // StoreLookupResult for the lookup that BeginLookup numbered, unless a newer one has begun
    // since: then nothing is stored or run, and the answer is false.
    bool StoreLookupResultOf(std::uint64_t lookup, Text reply, SoundRecord record,
                             const std::function<void()>& whileLocked = {});

  private:
    mutable std::mutex lock_;
    Text lastSoundReply_;
    SoundRecord soundRecord_;
    std::uint64_t newestLookup_ = 0;
};

// Every slot of both fields empty, no id, no reply, no bitrate chosen.
std::unique_ptr<SharedState> CreateSharedState();
// Releases the state; a second call does nothing. Call only once every worker has been joined.
void ReleaseSharedState(std::unique_ptr<SharedState>& state);

}  // namespace qubrelo
