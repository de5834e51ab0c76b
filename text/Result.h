#pragma once

// The one shape of a fallible call in every layer: a value, or the error that kept it from being
// made. An error is a code the caller can branch on plus a text for a person.

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace qubrelo {

// An error of a layer that has nothing finer to branch on than "failed": its text says why.
struct Failure {
    int code = 0;
    std::string text;
};

// Holds a T or an E. No conversion to bool: a check says what it means, `if (!result.ok())`.
template <typename T, typename E = Failure>
class [[nodiscard]] Result {
    static_assert(!std::is_same_v<std::remove_cv_t<T>, E>, "a value and its error must differ");

  public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit
    Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT: implicit

    bool ok() const { return state_.index() == 0; }

    // Only when ok(): a wrong call is a programming error and throws std::bad_variant_access.
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    // Only when !ok().
    const E& error() const& { return std::get<1>(state_); }
    E&& error() && { return std::get<1>(std::move(state_)); }

  private:
    std::variant<T, E> state_;
};

// A call that makes nothing: it succeeded, or here is why not.
template <typename E>
class [[nodiscard]] Result<void, E> {
  public:
    Result() = default;
    Result(E error) : error_(std::move(error)) {}  // NOLINT: implicit

    bool ok() const { return !error_.has_value(); }
    const E& error() const& { return *error_; }
    E&& error() && { return *std::move(error_); }

  private:
    std::optional<E> error_;
};

}  // namespace qubrelo
