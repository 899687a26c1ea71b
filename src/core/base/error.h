// SPDX-License-Identifier: Apache-2.0
// The one error value of the program: empty on success, otherwise a message,
// an optional wrapped cause and the system's last-error code where there is one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace ww {

class [[nodiscard]] Error {
 public:
  Error() = default;

  // A message of the program's own.
  static Error Msg(std::string message);
  // An operating-system failure: the message is the system's text for `code`.
  static Error Sys(std::string message, std::uint32_t code);
  // "prefix" + cause's message, keeping the cause (and its code) reachable.
  static Error Wrap(std::string_view prefix, const Error& cause);

  bool ok() const { return state_ == nullptr; }
  const std::string& message() const;
  // The system's last-error code of this error or of the cause it wraps; 0 if none.
  std::uint32_t code() const;
  // The wrapped error, or nullptr.
  const Error* cause() const;

 private:
  struct State {
    std::string message;
    std::uint32_t code = 0;
    std::shared_ptr<const Error> cause;
  };
  std::shared_ptr<const State> state_;
};

}  // namespace ww
