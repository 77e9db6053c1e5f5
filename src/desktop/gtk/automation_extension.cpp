// A web process extension loaded only under --automation (and by the page
// benchmarks' bare reference). It gives every page two functions, for tests
// and benchmarks that look at memory:
//   window.__lumvoCollectGarbage(): a full, synchronous collection of the
//     process's JavaScript heap, then both allocators' free pages handed back
//     to the system (as the engine does under memory pressure, without
//     dropping its caches), so that a sample counts what is still reachable,
//     not when the collector last ran; returns the bytes the C allocator
//     still has in use;
//   window.__lumvoHeapStatistics(): the engine's own census of its heap
//     (size, object counts, object counts by type).
// Nothing else; release builds never build it.
#include <JavaScriptCore/JavaScript.h>
#include <malloc.h>
#include <webkit2/webkit-web-extension.h>

extern "C" {
// Exported by JavaScriptCore, declared only in its private headers.
JS_EXPORT void JSSynchronousGarbageCollectForDebugging(JSContextRef ctx);
JS_EXPORT JSObjectRef JSGetMemoryUsageStatistics(JSContextRef ctx);
}

namespace WTF {
void releaseFastMallocFreeMemory();  // exported by JavaScriptCore's WTF
}

namespace {

JSValueRef collect(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                   JSValueRef*) {
  JSSynchronousGarbageCollectForDebugging(ctx);
  WTF::releaseFastMallocFreeMemory();
  malloc_trim(0);
  struct mallinfo2 info = mallinfo2();
  return JSValueMakeNumber(ctx, static_cast<double>(info.uordblks + info.hblkhd));
}

JSValueRef statistics(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                      JSValueRef*) {
  return JSGetMemoryUsageStatistics(ctx);
}

void define(JSGlobalContextRef ctx, const char* name, JSObjectCallAsFunctionCallback fn) {
  JSStringRef text = JSStringCreateWithUTF8CString(name);
  JSObjectSetProperty(ctx, JSContextGetGlobalObject(ctx), text,
                      JSObjectMakeFunctionWithCallback(ctx, text, fn), kJSPropertyAttributeNone,
                      nullptr);
  JSStringRelease(text);
}

void window_cleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  JSGlobalContextRef ctx = webkit_frame_get_javascript_context_for_script_world(frame, world);
  G_GNUC_END_IGNORE_DEPRECATIONS
  define(ctx, "__lumvoCollectGarbage", collect);
  define(ctx, "__lumvoHeapStatistics", statistics);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(window_cleared), nullptr);
}
