#pragma once
#include <future>

namespace desktop::gtk {

template <class F>
auto on_main(Host& host, F&& fn) -> decltype(fn()) {
  using R = decltype(fn());
  if (host.on_main_thread()) return fn();
  std::promise<R> done;
  auto result = done.get_future();
  host.post([&] {
    if constexpr (std::is_void_v<R>) {
      fn();
      done.set_value();
    } else {
      done.set_value(fn());
    }
  });
  return result.get();
}

}  // namespace desktop::gtk
