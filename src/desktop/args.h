#pragma once
// Taking arguments: the page's keys and the injected values of host commands,
// with the framework's error texts for a missing key, a wrong type and absent
// state; and the arguments of framework operations and plugins, which word
// every failure alike.

#include <fmt/format.h>
#include <memory>
#include <string_view>
#include <typeinfo>

#include "base/json_decode.h"
#include "desktop/app.h"
#include "desktop/invocation.h"

namespace desktop {

inline std::string missing_key_text(std::string_view command, std::string_view key) {
  return fmt::format("command `{}` is missing the argument `{}`", command, key);
}
inline std::string invalid_arg_text(std::string_view command, std::string_view key,
                                    std::string_view reason) {
  return fmt::format("argument `{}` of command `{}` is invalid: {}", key, command, reason);
}
inline std::string state_not_managed_text(std::string_view command, std::string_view arg,
                                          std::string_view type) {
  return fmt::format("argument `{}` of command `{}` needs state that is not managed: {}", arg,
                     command, type);
}
inline std::string no_window_text(std::string_view command) {
  return fmt::format("argument `window` of command `{}` needs a calling window", command);
}

template <class T>
base::Result<T> take_arg(const Invocation& call, std::string_view key) {
  auto value = base::json::decode_arg<T>(call.args, key);
  if (!value && value.error().missing) return base::fail(missing_key_text(call.name, key));
  if (!value) return base::fail(invalid_arg_text(call.name, key, value.error().reason));
  return std::move(*value);
}

// How an operation names the kind of value it wanted.
template <class T>
inline constexpr std::string_view kOperationArgKind = "value";
template <>
inline constexpr std::string_view kOperationArgKind<double> = "number";
template <>
inline constexpr std::string_view kOperationArgKind<std::string> = "text";

// An operation's argument: "missing or invalid text `path`" when it is
// absent or of another type.
template <class T>
base::Result<T> operation_arg(const Json& args, std::string_view key) {
  auto value = base::json::decode_arg<T>(args, key);
  if (!value)
    return base::fail(fmt::format("missing or invalid {} `{}`", kOperationArgKind<T>, key));
  return std::move(*value);
}

template <class T>
base::Result<std::shared_ptr<T>> take_state(App& app, const Invocation& call,
                                            std::string_view type_name,
                                            std::string_view arg = "state") {
  auto value = app.state().get<T>();
  if (!value) return base::fail(state_not_managed_text(call.name, arg, type_name));
  return value;
}

inline base::Result<std::shared_ptr<Window>> take_window(const Invocation& call) {
  if (!call.window) return base::fail(no_window_text(call.name));
  return call.window;
}

}  // namespace desktop
