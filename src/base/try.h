#pragma once
// The one early return of the program: a step that failed hands its error
// text on to the caller, from any function that returns a base::Result or a
// base::Status.
//
//   BASE_TRY(statement.run());            // a Status or a Result, checked
//   BASE_TRY(window, take_window(call));  // the same, the Result kept as `window`

#include <utility>

#include "base/result.h"

#define BASE_TRY(...) BASE_TRY_PICK_(__VA_ARGS__, BASE_TRY_KEEP_, BASE_TRY_CHECK_, )(__VA_ARGS__)

#define BASE_TRY_PICK_(first, second, chosen, ...) chosen
#define BASE_TRY_CHECK_(expr)                            \
  do {                                                   \
    if (auto&& base_try_ = (expr); !base_try_) {         \
      return ::base::fail(std::move(base_try_).error()); \
    }                                                    \
  } while (0)
#define BASE_TRY_KEEP_(var, expr) \
  auto var = (expr);              \
  if (!var) return ::base::fail(std::move(var).error())
