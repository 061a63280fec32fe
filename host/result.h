// A handler's outcome: its value, or the error text the page shows to the user.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace quorvel {

struct Error {
  std::string text;
};

inline Error err(std::string text) { return Error{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  // Both constructors are implicit, so a function declared Result<T> can return a T or err(...)
  // directly. T must differ from Error for the two to be told apart.
  Result(T value) : v_(std::move(value)) {}
  Result(Error e) : v_(std::move(e)) {}

  // Alternative 0 is the value. value(), operator-> and operator* throw std::bad_variant_access on
  // an error, and error() throws on a value.
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  const std::string& error() const { return std::get<1>(v_).text; }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : e_(std::move(e)) {}

  bool ok() const { return !e_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Only valid on a failed result; check ok() first, since on success the optional is empty.
  const std::string& error() const { return e_->text; }

 private:
  std::optional<Error> e_;
};

}  // namespace quorvel
