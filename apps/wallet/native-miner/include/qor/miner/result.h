// Value-or-error-text results of the native miner: every fallible step gives a value or one English
// error text, and a called routine's text is passed up unchanged.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace qor::miner {

// Nothing on success, or the error text that ended the operation.
using Status = std::optional<std::string>;

template <typename T>
class Result {
 public:
  static Result ok(T value) { return Result(std::in_place_index<0>, std::move(value)); }
  static Result fail(std::string text) { return Result(std::in_place_index<1>, std::move(text)); }

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const std::string& error() const { return std::get<1>(state_); }

 private:
  template <std::size_t I, typename V>
  Result(std::in_place_index_t<I> tag, V&& v) : state_(tag, std::forward<V>(v)) {}
  std::variant<T, std::string> state_;
};

}  // namespace qor::miner
