#pragma once
// The script every page gets before its own scripts run: `window.__lumvo`,
// the page's side of the bridge. Calls travel as JSON text through the
// "lumvo" message handler and come back as {"ok": value} or {"err": text};
// host events arrive through __dispatch.

#include <string_view>

namespace desktop::gtk {

inline constexpr const char* kBridgeHandlerName = "lumvo";
// What every page tells the host as its first frame begins.
inline constexpr const char* kFirstFrameMessage = "__first_frame";

// "__LUMVO_LABEL__" is replaced by the window's label as a JSON string.
inline constexpr const char* kBridgeScript = R"JS((function () {
  if (window.__lumvo) return;
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.lumvo;
  var listeners = new Map();
  var nextId = 1;
  function invoke(name, args) {
    var text;
    try {
      text = JSON.stringify({ name: String(name), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    if (!handler) return Promise.reject("the host bridge is not available");
    return handler.postMessage(text).then(function (reply) {
      var r = JSON.parse(reply);
      if (Object.prototype.hasOwnProperty.call(r, "err")) throw r.err;
      return r.ok;
    }, function (e) {
      throw String(e && e.message ? e.message : e);
    });
  }
  function listen(event, fn) {
    var id = nextId++;
    listeners.set(id, { event: String(event), fn: fn });
    return id;
  }
  function unlisten(id) { listeners.delete(id); }
  function dispatch(event, payload) {
    listeners.forEach(function (l) {
      if (l.event !== event) return;
      try { l.fn(payload); } catch (e) { console.error(e); }
    });
  }
  if (handler)
    requestAnimationFrame(function () {
      handler.postMessage(JSON.stringify({ name: "__first_frame" })).catch(function () {});
    });
  Object.defineProperty(window, "__lumvo", {
    value: Object.freeze({ label: __LUMVO_LABEL__, invoke: invoke, listen: listen,
                           unlisten: unlisten, __dispatch: dispatch }),
    writable: false, configurable: false, enumerable: false
  });
})();)JS";

// The script spells the first-frame message out; the host matches it by this name.
static_assert(std::string_view(kBridgeScript).find(kFirstFrameMessage) != std::string_view::npos);

}  // namespace desktop::gtk
