#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/http/TestHooks.h"
#include "text/Text.h"

namespace qubrelo::http {

// At most this much is reserved up front for an announced body. A reservation is address space
// only: the memory is taken as the body arrives (AppendToBody), so a false length costs nothing
// up to here. A longer body still grows past it.
inline constexpr std::uint64_t kMaxBodyReserve = 512ull * 1024 * 1024;

// Reserves room for a body of the announced size, so a large body is not copied again as its
// buffer grows, but no more than maxBodyBytes (the transfer's cap; 0 for none). A refused
// reservation is ignored (the body then grows as it arrives).
void ReserveForBody(ByteBuffer& buffer, std::uint64_t announcedSize,
                    std::uint64_t maxBodyBytes = 0) noexcept;
void ReserveForBody(Text& text, std::uint64_t announcedSize,
                    std::uint64_t maxBodyBytes = 0) noexcept;

// Whether a response with this status and verb can carry a body worth reserving for: a HEAD
// answer, 1xx, 204 and 304 announce the length of a body they never send.
bool ResponseHasBody(int status, std::string_view verb) noexcept;

// Appends bytes; false, with the buffer unchanged, when the memory is refused. announcedSize
// (0 when unknown) is the length the response announced: once a body really outgrows its first
// reservation, the room grows towards that length in one step instead of doubling, which would
// copy and touch the memory several times over. testHooks: the transfer's test seams
// (TestHooks::bodyLimit); none in production.
bool AppendToBody(ByteBuffer& buffer, const std::uint8_t* bytes, std::size_t count,
                  std::uint64_t announcedSize = 0, const TestHooks* testHooks = nullptr) noexcept;
bool AppendToBody(Text& text, const std::uint8_t* bytes, std::size_t count,
                  std::uint64_t announcedSize = 0, const TestHooks* testHooks = nullptr) noexcept;

// Gives back the room a body did not fill, when that is more than a little: a length announced
// but never sent leaves its reservation behind otherwise.
void FitBody(ByteBuffer& buffer) noexcept;
void FitBody(Text& text) noexcept;

}  // namespace qubrelo::http
