// SPDX-License-Identifier: Apache-2.0
#include "core/base/error.h"

namespace ww {

// Keeps each error's details in one shared, constant state, so copies of an Error share it. A null
// state means success, and the accessors then answer with an empty message, code 0 and no cause.
Error Error::Msg(std::string message) {
  Error e;
  auto s = std::make_shared<State>();
  s->message = std::move(message);
  e.state_ = std::move(s);
  return e;
}

Error Error::Sys(std::string message, std::uint32_t code) {
  Error e;
  auto s = std::make_shared<State>();
  s->message = std::move(message);
  s->code = code;
  e.state_ = std::move(s);
  return e;
}

Error Error::Wrap(std::string_view prefix, const Error& cause) {
  Error e;
  auto s = std::make_shared<State>();
  s->message.assign(prefix);
  s->message += cause.message();
  // Copied at each wrap, so the outermost error reports the code without a walk down its causes.
  s->code = cause.code();
  s->cause = std::make_shared<const Error>(cause);
  e.state_ = std::move(s);
  return e;
}

const std::string& Error::message() const {
  static const std::string kEmpty;
  return state_ ? state_->message : kEmpty;
}

std::uint32_t Error::code() const { return state_ ? state_->code : 0; }

const Error* Error::cause() const { return state_ ? state_->cause.get() : nullptr; }

}  // namespace ww
