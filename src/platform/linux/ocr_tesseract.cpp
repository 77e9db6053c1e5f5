// Text recognition with Tesseract: one engine for the whole process, used by
// one recognition at a time. Tesseract keeps per-page state in the engine,
// so sharing it needs the lock; making one per call would cost its model
// load every time.

#include <omp.h>
#include <tesseract/baseapi.h>

#include <memory>
#include <mutex>

#include "platform/linux/backends.h"

namespace platform {
namespace {

constexpr const char* kLanguage = "eng";
// Screen pixels; Tesseract otherwise guesses and warns on every image.
constexpr int kScreenDpi = 96;

class TesseractOcr : public OcrEngine {
 public:
  ~TesseractOcr() override {
    if (api_) api_->End();
  }

  std::expected<std::string, std::string> recognize(const RgbaImage& image) override {
    if (image.width == 0 || image.height == 0 ||
        image.pixels.size() != static_cast<size_t>(image.width) * image.height * 4)
      return std::unexpected(std::string("Invalid image for text recognition"));
    // Tesseract's parallel sections would start a team of OpenMP threads on
    // every thread that recognises, and keep it spinning; the runtime's
    // workers already run recognitions side by side. The OpenMP runtime reads
    // its environment when it is loaded, so only this per-thread setting can
    // keep each section to the calling thread.
    omp_set_max_active_levels(0);
    std::lock_guard lock(mutex_);
    if (!api_) {
      auto api = std::make_unique<tesseract::TessBaseAPI>();
      api->SetVariable("debug_file", "/dev/null");
      if (api->Init(nullptr, kLanguage) != 0)
        return std::unexpected(std::string(kOcrEngineUnavailableText));
      api_ = std::move(api);
    }
    api_->SetImage(image.pixels.data(), static_cast<int>(image.width),
                   static_cast<int>(image.height), 4, static_cast<int>(image.width * 4));
    api_->SetSourceResolution(kScreenDpi);
    std::unique_ptr<char[]> text(api_->GetUTF8Text());
    api_->Clear();
    if (!text) return std::unexpected(std::string("Text recognition failed"));
    return std::string(text.get());
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<tesseract::TessBaseAPI> api_;
};

}  // namespace

std::shared_ptr<OcrEngine> tesseract_ocr() {
  return std::make_shared<TesseractOcr>();
}

}  // namespace platform
