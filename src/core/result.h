/*
 * Holds the outcome of a call as a value or an AppError, with macros that unwrap the value or
 * return the error early. The general form keeps a variant whose index tells which it is; the void
 * form keeps just an optional error, empty on success. Callers test ok() before reading either
 * side.
 */
#pragma once

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/error.h"

namespace zunavo {

// A value or an AppError. Errors travel as values across every command.
template <typename T>
class [[nodiscard]] Result {
  public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(AppError error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // std::get throws std::bad_variant_access when an error is held.
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const AppError& error() const& { return std::get<1>(v_); }
    AppError&& error() && { return std::get<1>(std::move(v_)); }

  private:
    std::variant<T, AppError> v_;
};

template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(AppError error) : e_(std::move(error)) {}

    bool ok() const { return !e_.has_value(); }
    explicit operator bool() const { return ok(); }
    // Call only after ok() gave false: dereferencing an empty optional is undefined and does not
    // throw.
    const AppError& error() const& { return *e_; }
    AppError&& error() && { return std::move(*e_); }

  private:
    std::optional<AppError> e_;
};

using Status = Result<void>;

}  // namespace zunavo

// Propagate an error from an expression yielding Result<...>; evaluates to nothing.
#define ZN_TRY_STATUS(expr)                                  \
    do {                                                     \
        auto zn_try_r_ = (expr);                             \
        if (!zn_try_r_) return std::move(zn_try_r_).error(); \
    } while (0)

// Bind the value of a Result<T> expression to `decl`, or return its error.
#define ZN_CONCAT_INNER(a, b) a##b
// The extra level expands __LINE__ before ## pastes it; otherwise two ZN_TRY in one scope would
// declare the same name.
#define ZN_CONCAT(a, b) ZN_CONCAT_INNER(a, b)
#define ZN_TRY(decl, expr) ZN_TRY_IMPL(ZN_CONCAT(zn_try_v_, __LINE__), decl, expr)
// Several bare statements, so that `decl` stays in scope afterwards; it therefore cannot be the
// body of an unbraced if.
#define ZN_TRY_IMPL(tmp, decl, expr)         \
    auto tmp = (expr);                       \
    if (!tmp) return std::move(tmp).error(); \
    decl = std::move(tmp).value()
