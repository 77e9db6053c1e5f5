#pragma once
// A scripted recognition engine for tests: answers texts in turn and records
// the size of every image it was given.

#include <map>
#include <mutex>
#include <vector>

#include "platform/ocr.h"

namespace platform::testing {

class FakeOcr : public OcrEngine {
 public:
  std::expected<std::string, std::string> recognize(const RgbaImage& image) override {
    std::lock_guard lock(mutex_);
    sizes.push_back({image.width, image.height});
    const size_t call = sizes.size();
    if (auto it = fail_call.find(call); it != fail_call.end()) return std::unexpected(it->second);
    return call <= texts.size() ? texts[call - 1] : std::string();
  }

  std::vector<std::string> texts;           // answer of call n, empty after the list
  std::map<size_t, std::string> fail_call;  // 1-based call number → error text
  std::vector<std::pair<uint32_t, uint32_t>> sizes;

 private:
  std::mutex mutex_;
};

}  // namespace platform::testing
