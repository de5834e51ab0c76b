/*
 * Keeps the reply and record that lookup workers store behind one mutex; every copy and store
 * takes it, and a counter numbering lookups lets only the newest lookup store its result.
 */
#include "app/window/SharedState.h"

namespace qubrelo {

SoundSlot SharedState::CopySlot(Slot slot) const {
    std::lock_guard lock(lock_);
    return {soundRecord_.availability[slot], soundRecord_.urls[slot]};
}

Text SharedState::CopyUrl(Slot slot) const {
    std::lock_guard lock(lock_);
    return soundRecord_.urls[slot];
}

SoundRecord SharedState::CopySoundRecord() const {
    std::lock_guard lock(lock_);
    return soundRecord_;
}

Text SharedState::CopyLastSoundReply() const {
    std::lock_guard lock(lock_);
    return lastSoundReply_;
}

void SharedState::StoreLookupResult(Text reply, SoundRecord record,
                                    const std::function<void()>& whileLocked) {
    std::lock_guard lock(lock_);
    lastSoundReply_ = std::move(reply);
    soundRecord_ = std::move(record);
    // Runs while the mutex is held, so its effects are ordered with the stores; since std::mutex
    // is not recursive, it must not call these methods again.
    if (whileLocked) {
        whileLocked();
    }
}

std::uint64_t SharedState::BeginLookup() {
    std::lock_guard lock(lock_);
    return ++newestLookup_;
}

bool SharedState::StoreLookupResultOf(std::uint64_t lookup, Text reply, SoundRecord record,
                                      const std::function<void()>& whileLocked) {
    std::lock_guard lock(lock_);
    // A lookup numbered 3 that finishes after BeginLookup has returned 4 stores nothing and runs
    // nothing.
    if (lookup != newestLookup_) {
        return false;
    }
    lastSoundReply_ = std::move(reply);
    soundRecord_ = std::move(record);
    if (whileLocked) {
        whileLocked();
    }
    return true;
}

std::unique_ptr<SharedState> CreateSharedState() { return std::make_unique<SharedState>(); }

void ReleaseSharedState(std::unique_ptr<SharedState>& state) { state.reset(); }

}  // namespace qubrelo
