// The one shape in which anything that can fail answers: a result value that
// says whether it worked and, when not, why — the system error number where
// one applies (0 otherwise) and one line for people, such as
// "cannot write /data/soft.dat: No space left on device". A Result<T> also
// carries the value, which is meaningful only when it worked.
#pragma once

#include <string>
#include <utility>

namespace bv {

template <typename T = void>
struct Result {
  bool ok = false;
  int error = 0;
  std::string reason;
  T value{};

  explicit operator bool() const { return ok; }
  T& operator*() { return value; }
  const T& operator*() const { return value; }
  T* operator->() { return &value; }
  const T* operator->() const { return &value; }

  static Result Success(T value) { return {true, 0, {}, std::move(value)}; }
  static Result Failure(int error, std::string reason) {
    return {false, error, std::move(reason), T{}};
  }
};

template <>
struct Result<void> {
  bool ok = false;
  int error = 0;
  std::string reason;

  explicit operator bool() const { return ok; }

  static Result Success() { return {true, 0, {}}; }
  static Result Failure(int error, std::string reason) { return {false, error, std::move(reason)}; }
};

}  // namespace bv
