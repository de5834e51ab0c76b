#include "platform/http/LargeBuffer.h"

// Only for the page advice of Linux (PopulateAhead); Windows has none.
#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <new>
#include <utility>

namespace qubrelo::http {

namespace {

// Pages of a large body are made present this far ahead of its end, in one call each time:
// taking them one fault at a time halved the speed of filling fresh memory.
constexpr std::size_t kPopulateStep = 2 * 1024 * 1024;

// Huge-page advice was tried here: it made filling a 200 MB buffer twice as fast on most runs
// but ten times slower on some (the kernel compacting memory), so it is not used.
template <typename Buffer>
void Reserve(Buffer& buffer, std::uint64_t announcedSize, std::uint64_t maxBodyBytes) noexcept {
    std::uint64_t wanted = std::min(announcedSize, kMaxBodyReserve);
    // The transfer keeps no more of a body than its cap.
    if (const std::uint64_t cap = maxBodyBytes; cap > 0) {
        wanted = std::min(wanted, cap);
    }
    if (wanted <= buffer.capacity()) return;
    try {
        buffer.reserve(static_cast<std::size_t>(wanted));
    } catch (const std::exception&) {
        // Only a head start: without it the body grows as it arrives.
    }
}

// A test's limit stands for memory that runs out.
bool Allowed(std::size_t size, const TestHooks* testHooks) {
    return testHooks == nullptr || !testHooks->bodyLimit || size <= *testHooks->bodyLimit;
}

// Room for size bytes. Past the capacity, a body that keeps to its announced length gets up to
// that length at once (at most four times the room it had, so a false length cannot ask for
// much more than has arrived); otherwise the buffer's own growth applies.
template <typename Buffer>
void MakeRoom(Buffer& buffer, std::size_t size, std::uint64_t announcedSize) {
    if (size <= buffer.capacity() || announcedSize < size) return;
    const std::uint64_t room = std::min<std::uint64_t>(
        announcedSize, std::max<std::uint64_t>(size, 4 * buffer.capacity()));
    buffer.reserve(static_cast<std::size_t>(room));
}

// Keeps the pages of the room present up to one step past the body's end: an append that
// enters a new step makes the next one present in a single call. Only pages wholly inside the
// room are named; a kernel without MADV_POPULATE_WRITE refuses, and the pages then come one fault
// at a time as before.
void PopulateAhead(void* room, std::size_t capacity, std::size_t size, std::size_t count) {
#ifdef MADV_POPULATE_WRITE
    if (capacity < 2 * kPopulateStep) return;
    const std::size_t lo = size == 0 ? 0 : (size / kPopulateStep + 2) * kPopulateStep;
    const std::size_t hi = std::min(capacity, ((size + count) / kPopulateStep + 2) * kPopulateStep);
    if (lo >= hi) return;
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto base = reinterpret_cast<std::uintptr_t>(room);
    const std::uintptr_t begin = (base + lo + page - 1) / page * page;
    const std::uintptr_t end = (base + hi) / page * page;
    if (begin < end) {
        // Only advice: the bytes stay as they are.
        (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
    }
#else
    (void)room, (void)capacity, (void)size, (void)count;
#endif
}

template <typename Buffer>
bool Append(Buffer& buffer, const std::uint8_t* bytes, std::size_t count,
            std::uint64_t announcedSize, const TestHooks* testHooks) noexcept {
    const std::size_t size = buffer.size();
    if (count > buffer.max_size() - size || !Allowed(size + count, testHooks)) return false;
    try {
        MakeRoom(buffer, size + count, announcedSize);
        PopulateAhead(buffer.data(), buffer.capacity(), size, count);
        buffer.insert(buffer.end(), bytes, bytes + count);
    } catch (const std::exception&) {  // bad_alloc or length_error: the buffer is unchanged
        return false;
    }
    return true;
}

}  // namespace

void ReserveForBody(ByteBuffer& buffer, std::uint64_t announcedSize,
                    std::uint64_t maxBodyBytes) noexcept {
    Reserve(buffer, announcedSize, maxBodyBytes);
}

void ReserveForBody(Text& text, std::uint64_t announcedSize, std::uint64_t maxBodyBytes) noexcept {
    Reserve(text, announcedSize, maxBodyBytes);
}

bool ResponseHasBody(int status, std::string_view verb) noexcept {
    return verb != "HEAD" && status >= 200 && status != 204 && status != 304;
}

bool AppendToBody(ByteBuffer& buffer, const std::uint8_t* bytes, std::size_t count,
                  std::uint64_t announcedSize, const TestHooks* testHooks) noexcept {
    return Append(buffer, bytes, count, announcedSize, testHooks);
}

bool AppendToBody(Text& text, const std::uint8_t* bytes, std::size_t count,
                  std::uint64_t announcedSize, const TestHooks* testHooks) noexcept {
    return Append(text, bytes, count, announcedSize, testHooks);
}

template <typename Buffer>
void Fit(Buffer& buffer) noexcept {
    if (buffer.capacity() - buffer.size() <= kPopulateStep) return;
    try {
        buffer.shrink_to_fit();
    } catch (const std::exception&) {
        // Only a saving: the body is whole as it is.
    }
}

void FitBody(ByteBuffer& buffer) noexcept { Fit(buffer); }

void FitBody(Text& text) noexcept { Fit(text); }

}  // namespace qubrelo::http
