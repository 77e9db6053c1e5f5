#pragma once
// Engine settings every web view and web process of ours runs with, kept in
// one place so the benchmarks' bare pages can run with the very same ones.
//
// Damage-based compositing: the compositor redraws only the part of the
// window that changed. Without it WebKit composites the whole scene for every
// change, however small, and with the panel's backdrop blurs under software
// rendering a caret blink or one streamed word costs a full-window blur
// (a 780 x 994 overlay: 2.7 cores while the caret blinks; 0.5 with it).

#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace desktop::gtk {

// Where GL runs in software (no GPU render node, or Mesa told so), the
// engine's GPU painting runs on emulated shaders: each new one is compiled by
// LLVM on first use, which held the first answers' frames for half a second
// and more, and text shadows blur slower there than in its CPU painting. Paint
// with the CPU there and keep GPU painting on a GPU; a choice already in the
// environment wins. Before the toolkit starts any thread: the web processes
// take the environment from us.
inline void choose_painting() {
  constexpr const char* kCpuPainting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
  if (std::getenv(kCpuPainting)) return;
  const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  bool software = forced && std::string_view(forced) != "0" && *forced;
  if (!software) {
    software = true;
    std::error_code error;
    for (const auto& node : std::filesystem::directory_iterator("/dev/dri", error))
      if (node.path().filename().string().starts_with("renderD") &&
          access(node.path().c_str(), R_OK | W_OK) == 0)
        software = false;
  }
  if (software) setenv(kCpuPainting, "1", 0);
}

inline void apply_engine_features(WebKitSettings* settings) {
  constexpr std::string_view kDamageCompositing = "UseDamagingInformationForCompositing";
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    // An engine without the feature draws as before.
    if (kDamageCompositing == webkit_feature_get_identifier(feature))
      webkit_settings_set_feature_enabled(settings, feature, TRUE);
  }
  webkit_feature_list_unref(features);
}

// A web context (one web process for the views made with it) with our memory
// settings. The engine measures its web process's memory every poll interval
// (30 s by default) to release caches before the process outgrows its limit,
// reading the process's whole memory map each time: with the overlay's pages
// that is most of what the web process does at rest (35 ms for its 2,500
// mappings under software rendering). The first threshold is a third of the
// limit (RAM, at most 3 GB): a page growing by 10 MB a minute, far beyond
// what a day of answers adds, takes over an hour to reach it, so half an hour
// between polls still acts in time. The system running short of memory is
// signalled by the UI process's own monitor, not by this poll.
inline WebKitWebContext* new_web_context() {
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(memory, 1800);
  auto* context = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, nullptr));
  webkit_memory_pressure_settings_free(memory);
  return context;
}

}  // namespace desktop::gtk
