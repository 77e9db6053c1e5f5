// Release manifests: {"version", "notes", "pub_date", "platforms": {"<os>-<arch>":
// {"url", "signature"}}}. Endpoints are asked in order; the first valid
// manifest decides.

#include <fmt/format.h>

#include "base/json_parse.h"
#include "desktop/plugins/updater.h"
#include "desktop/plugins/updater_fetch.h"
#include "desktop/plugins/updater_semver.h"
#include "desktop/plugins/updater_url_rule.h"

namespace desktop::plugins::updater {

namespace {

// A manifest body is capped at 1 MiB (2^20 bytes); fetch fails as soon as more arrives.
constexpr std::size_t kMaxManifestBytes = 1 << 20;

// An absent or null key reads as empty text, so "notes" and "pub_date" may be left out. Any other
// non-string value is an error.
base::Result<std::string> optional_text(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::string();
  if (!it->is_string()) return base::fail(fmt::format("\"{}\" is not a text", key));
  return it->get<std::string>();
}

// Unlike optional_text, an empty string counts as missing here.
base::Result<std::string> required_text(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string() || it->get<std::string>().empty())
    return base::fail(fmt::format("\"{}\" is missing or not a text", key));
  return it->get<std::string>();
}

// The update record, null when the manifest offers nothing newer for this
// platform, an error text when the manifest is not valid.
base::Result<Json> read_manifest(const std::string& body, const UpdaterConfig& config,
                                 const SemVer& current) {
  auto parsed = base::parse_json(body);
  if (!parsed) return base::fail(fmt::format("not JSON ({})", parsed.error()));
  const Json& manifest = *parsed;
  if (!manifest.is_object()) return base::fail("not a JSON object");
  auto version_text = required_text(manifest, "version");
  if (!version_text) return base::fail(version_text.error());
  auto version = parse_semver(*version_text);
  if (!version)
    return base::fail(fmt::format("\"version\" is not a semantic version: {}", *version_text));
  auto notes = optional_text(manifest, "notes");
  if (!notes) return base::fail(notes.error());
  auto pub_date = optional_text(manifest, "pub_date");
  if (!pub_date) return base::fail(pub_date.error());
  auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object())
    return base::fail("\"platforms\" is missing or not an object");

  // Every top-level field is validated before this point, so a malformed manifest fails even when
  // it offers nothing newer. An equal version gives null, e.g. manifest 1.0.33 against running
  // 1.0.33.
  if (compare_semver(*version, current) <= 0) return Json(nullptr);
  auto entry = platforms->find(config.platform);
  // A manifest that lacks this platform's key yields null, not an error.
  if (entry == platforms->end()) return Json(nullptr);
  if (!entry->is_object())
    return base::fail(fmt::format("the {} entry is not an object", config.platform));
  auto url = required_text(*entry, "url");
  if (!url) return base::fail(url.error());
  if (!url_allowed(*url, config.allow_loopback_http))
    return base::fail(fmt::format("the download URL is not https: {}", *url));
  auto signature = required_text(*entry, "signature");
  if (!signature) return base::fail(signature.error());

  // The record keeps the version text exactly as the manifest wrote it, including any leading "v";
  // install parses it again.
  return Json{{"version", *version_text},
              {"current_version", config.current_version},
              {"notes", *notes},
              {"pub_date", *pub_date},
              {"url", *url},
              {"signature", *signature}};
}

}  // namespace

// Stops at the first endpoint whose manifest is valid, and returns that endpoint's result even
// when it is null (nothing newer). An endpoint that is refused, fails to fetch or sends an invalid
// manifest moves the loop on to the next.
base::Result<Json> check_for_update(const UpdaterConfig& config) {
  auto current = parse_semver(config.current_version);
  if (!current)
    return base::fail(
        fmt::format("the running version is not a semantic version: {}", config.current_version));
  if (config.endpoints.empty()) return base::fail("the updater has no endpoints");

  // Since the endpoint list is not empty, this is always set when the loop ends without returning,
  // and only the last endpoint's failure is reported.
  std::string last_failure;
  for (const std::string& endpoint : config.endpoints) {
    if (!url_allowed(endpoint, config.allow_loopback_http)) {
      last_failure = fmt::format("the update endpoint is not https: {}", endpoint);
      continue;
    }
    std::string body;
    // Pieces accumulate in body; fetch itself enforces kMaxManifestBytes, so the sink never
    // refuses.
    auto fetched = fetch(
        endpoint, kMaxManifestBytes,
        [&](std::string_view piece) -> base::Status {
          body.append(piece);
          return {};
        },
        config.allow_loopback_http, config.stall_timeout);
    if (!fetched) {
      last_failure = fetched.error();
      continue;
    }
    auto record = read_manifest(body, config, *current);
    if (record) return record;
    last_failure = fmt::format("invalid release manifest from {}: {}", endpoint, record.error());
  }
  return base::fail(last_failure);
}

}  // namespace desktop::plugins::updater
