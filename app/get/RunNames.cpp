/*
 * Hands out file names to one run's saves under one mutex. Enlist records each link's order key by
 * input index. Decide waits on the condition variable until no earlier undecided link has the same
 * key, then fills the template and reserves a name; a decision or a Withdraw erases the entry and
 * wakes the waiters. A reserved name sits in held_ until its ReservedName is destroyed or swaps it
 * through ReserveAnother. Numbering starts from a next free number remembered per base name, kept
 * in a bounded most-recently-used list.
 */
#include "app/get/RunNames.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "app/options/PathText.h"
#include "platform/http/Cancellation.h"

namespace qubrelo::get {
namespace {

// Base names whose next free number is remembered.
constexpr std::size_t kRememberedBases = 1024;

// How often a link waiting for its turn looks at its stop flag, which nothing here is told of.
constexpr std::chrono::milliseconds kStopCheck{50};

// symlink_status looks at a link itself rather than its target, so a dangling link counts as
// taken.
bool ExistsOnDisk(const std::filesystem::path& path) {
    std::error_code error;
    const std::filesystem::file_type type = std::filesystem::symlink_status(path, error).type();
    // A look-up that fails otherwise (no permission) says nothing: the placement, which never
    // replaces a file, finds out.
    return type != std::filesystem::file_type::not_found &&
           type != std::filesystem::file_type::none;
}

}  // namespace

ReservedName::ReservedName(RunNames* names, std::string base, std::filesystem::path path,
                           bool taken)
    : names_(names), base_(std::move(base)), path_(std::move(path)), taken_(taken) {}

// Nulling other.names_ stops the moved-from object's destructor from releasing the name this
// object now holds.
ReservedName::ReservedName(ReservedName&& other) noexcept
    : names_(std::exchange(other.names_, nullptr)),
      base_(std::move(other.base_)),
      path_(std::move(other.path_)),
      taken_(other.taken_) {}

ReservedName::~ReservedName() {
    // held_ is keyed by bare names, so the file name of path_ is what gets released. A name found
    // taken under no-clobber was never inserted, so it is skipped here.
    if (names_ != nullptr && !taken_) names_->Release(options::Utf8Text(path_.filename()));
}

// Attempt 1 reuses the name reserved in Decide. Each later attempt gives up the current name and
// holds the next free numbered one, so path_ always names what this object holds.
std::filesystem::path ReservedName::Candidate(int attempt) {
    if (attempt <= 1) return path_;
    if (names_ == nullptr || names_->noClobber_) return {};
    path_ = names_->ReserveAnother(base_, options::Utf8Text(path_.filename()));
    return path_;
}

RunNames::RunNames(SaveTemplate saveTemplate, std::filesystem::path directory, bool noClobber,
                   TakenProbe isTaken)
    : template_(std::move(saveTemplate)),
      directory_(std::move(directory)),
      noClobber_(noClobber),
      isTaken_(isTaken ? std::move(isTaken) : TakenProbe(ExistsOnDisk)) {}

void RunNames::Enlist(std::size_t index, std::string_view id) {
    // The key is computed before the lock is taken, so template work does not hold up other
    // workers.
    std::string key = template_.OrderKey(id);
    const std::lock_guard guard(lock_);
    // The map orders entries by index, which lets Decide find the earlier links by iterating from
    // begin() up to this entry.
    undecided_.emplace(index, std::move(key));
}

void RunNames::Withdraw(std::size_t index) {
    {
        const std::lock_guard guard(lock_);
        // Waiters are woken only when an entry was removed; a link that already decided has erased
        // its own entry in Decide.
        if (undecided_.erase(index) == 0) return;
    }
    turnChanged_.notify_all();
}

std::optional<ReservedName> RunNames::Decide(std::size_t index, const std::string& id, Slot slot,
                                             const std::atomic<bool>* stop) {
    std::unique_lock guard(lock_);
    if (const auto own = undecided_.find(index); own != undecided_.end()) {
        const std::string key = own->second;
        // Only entries before own are scanned, so only smaller indices count. Link 5 with key k
        // waits while link 2 with key k is undecided, but an undecided link 3 with another key
        // does not hold it up.
        const auto earlierMayShare = [&] {
            return std::any_of(undecided_.begin(), own,
                               [&key](const auto& earlier) { return earlier.second == key; });
        };
        while (earlierMayShare()) {
            if (StopRequested(stop)) return std::nullopt;
            // wait_for with a timeout is used rather than wait, so a stop flag set without any
            // notification is still seen within kStopCheck.
            turnChanged_.wait_for(guard, kStopCheck);
        }
    }
    // Read in the turn, so that names with the date and time follow the input order too.
    const std::string base = template_.Fill({id, slot, CurrentDateTime()});
    std::optional<ReservedName> reserved;
    // Under no-clobber the bare base is the only name. When it is taken, the ReservedName records
    // that so the link is skipped, and nothing is added to held_.
    if (noClobber_) {
        const bool taken = Taken(base);
        if (!taken) held_.insert(base);
        reserved.emplace(ReservedName(this, base, directory_ / options::PathFromUtf8(base), taken));
    } else {
        reserved.emplace(
            ReservedName(this, base, directory_ / options::PathFromUtf8(Reserve(base)), false));
    }
    // The entry is erased only after the name is held, so a later link with the same key cannot
    // reserve first and the numbers follow input order.
    undecided_.erase(index);
    guard.unlock();
    // Notifying after the unlock means woken waiters do not immediately block on the mutex.
    turnChanged_.notify_all();
    return reserved;
}

bool RunNames::Taken(const std::string& name) const {
    // held_ is checked first, so names of running saves cost no disk look-up.
    return held_.contains(name) || isTaken_(directory_ / options::PathFromUtf8(name));
}

// Returns a reference into the map so Reserve can advance the stored number. A found base is moved
// to the front by splice, which keeps its stored iterator valid. At capacity, the back of the list
// (least recently used) is forgotten first.
int& RunNames::NextNumber(const std::string& base) {
    if (const auto found = nextFree_.find(base); found != nextFree_.end()) {
        recentBases_.splice(recentBases_.begin(), recentBases_, found->second.recent);
        return found->second.number;
    }
    if (nextFree_.size() >= kRememberedBases) {
        nextFree_.erase(recentBases_.back());
        recentBases_.pop_back();
    }
    recentBases_.push_front(base);
    return nextFree_.emplace(base, NextFree{1, recentBases_.begin()}).first->second.number;
}

// Starts at the remembered number and steps past taken names. With next at 1 and numbers 1 and 2
// taken, it holds number 3 and stores 4 for the next call.
std::string RunNames::Reserve(const std::string& base) {
    int& next = NextNumber(base);
    int number = next;
    std::string name = NumberedName(base, number);
    while (Taken(name)) name = NumberedName(base, ++number);
    next = number + 1;
    held_.insert(name);
    return name;
}

std::filesystem::path RunNames::ReserveAnother(const std::string& base, const std::string& held) {
    const std::lock_guard guard(lock_);
    held_.erase(held);
    return directory_ / options::PathFromUtf8(Reserve(base));
}

void RunNames::Release(const std::string& held) {
    const std::lock_guard guard(lock_);
    held_.erase(held);
}

}  // namespace qubrelo::get
