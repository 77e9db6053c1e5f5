#pragma once
// A URL opener for tests: applies the same scheme rule and records what it
// was asked to open instead of starting a browser.

#include <mutex>
#include <string>
#include <vector>

#include "platform/url_opener.h"

namespace platform {

class FakeUrlOpener : public UrlOpener {
 public:
  std::expected<void, std::string> open(const std::string& url) override {
    if (!is_openable_url(url)) return std::unexpected(std::string(kUnsupportedUrlScheme));
    std::lock_guard lock(mutex_);
    opened_.push_back(url);
    return {};
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
};

}  // namespace platform
