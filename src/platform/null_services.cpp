/*
 * Backends that answer for a service which cannot work. Each keeps the reason text passed to its
 * factory in a private Reason base, and each call that can fail returns that text. Calls with no
 * error result do nothing or return empty or false. The factories at the end each build one such
 * backend around a reason.
 */
#include "platform/null_services.h"

#include <utility>

namespace platform {
namespace {

// Holds the text every failure of a null backend answers.
class Reason {
 public:
  explicit Reason(std::string text) : text_(std::move(text)) {}

 protected:
  // Builds a new unexpected holding a copy of the text, so every failure carries the same message.
  std::unexpected<std::string> fail() const { return std::unexpected(text_); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Setting or reading affinity fails with the reason, while children is empty and
// excludes_from_capture is false, so callers see no exclusion support rather than an error.
class NullDisplayAffinity final : public DisplayAffinity, Reason {
 public:
  using Reason::Reason;
  std::expected<void, std::string> set(desktop::NativeHandle, uint32_t) override { return fail(); }
  std::expected<uint32_t, std::string> get(desktop::NativeHandle) override { return fail(); }
  std::vector<desktop::NativeHandle> children(desktop::NativeHandle) override { return {}; }
  bool excludes_from_capture() const override { return false; }
};

// start answers false and so never calls the handler; watching and tracking are ignored, and
// target and pointer pass-through fail with the reason.
class NullPointerWatch final : public PointerWatch, Reason {
 public:
  using Reason::Reason;
  bool start(MoveHandler) override { return false; }
  void set_watching(bool) override {}
  void track_window(desktop::NativeHandle) override {}
  std::expected<PointerTarget, std::string> target(desktop::NativeHandle) override {
    return fail();
  }
  std::expected<void, std::string> set_ignores_pointer(desktop::NativeHandle, bool) override {
    return fail();
  }
};

// The handler is dropped; since no registration succeeds, there is nothing it could be called for.
class NullHotkeyService final : public HotkeyService, Reason {
 public:
  using Reason::Reason;
  void set_handler(Handler) override {}
  std::expected<void, std::string> register_hotkey(const Hotkey&) override { return fail(); }
};

class NullInput final : public Input, Reason {
 public:
  using Reason::Reason;
  std::expected<std::pair<int32_t, int32_t>, std::string> cursor_position() override {
    return fail();
  }
  std::expected<void, std::string> set_cursor_position(int32_t, int32_t) override { return fail(); }
  std::expected<void, std::string> wheel(int32_t) override { return fail(); }
};

// leave_out is ignored because capture never succeeds.
class NullScreen final : public Screen, Reason {
 public:
  using Reason::Reason;
  std::expected<std::vector<desktop::Monitor>, std::string> monitors() override { return fail(); }
  std::expected<RgbaImage, std::string> capture(const desktop::Monitor&) override { return fail(); }
  void leave_out(std::vector<desktop::NativeHandle>) override {}
};

class NullOcr final : public OcrEngine, Reason {
 public:
  using Reason::Reason;
  std::expected<std::string, std::string> recognize(const RgbaImage&) override { return fail(); }
};

class NullLoopbackAudio final : public LoopbackAudio, Reason {
 public:
  using Reason::Reason;
  std::expected<std::unique_ptr<LoopbackStream>, std::string> open() override { return fail(); }
};

// Every operation fails as NoStorageAccess, carrying the reason as its text.
class NullCredentialStore final : public CredentialStore, Reason {
 public:
  using Reason::Reason;
  std::expected<std::string, CredentialStoreError> read(const std::string&) override {
    return no_access();
  }
  std::expected<void, CredentialStoreError> write(const std::string&, const std::string&) override {
    return no_access();
  }
  std::expected<void, CredentialStoreError> remove(const std::string&) override {
    return no_access();
  }

 private:
  std::unexpected<CredentialStoreError> no_access() const {
    return std::unexpected(CredentialStoreError{CredentialFailure::NoStorageAccess, text()});
  }
};

class NullUrlOpener final : public UrlOpener, Reason {
 public:
  using Reason::Reason;
  std::expected<void, std::string> open(const std::string&) override { return fail(); }
};

}  // namespace

// Each factory moves the reason into a new shared backend; the text is not checked, so an empty
// reason gives empty failure messages.
std::shared_ptr<DisplayAffinity> null_display_affinity(std::string reason) {
  return std::make_shared<NullDisplayAffinity>(std::move(reason));
}
std::shared_ptr<PointerWatch> null_pointer_watch(std::string reason) {
  return std::make_shared<NullPointerWatch>(std::move(reason));
}
std::shared_ptr<HotkeyService> null_hotkey_service(std::string reason) {
  return std::make_shared<NullHotkeyService>(std::move(reason));
}
std::shared_ptr<Input> null_input(std::string reason) {
  return std::make_shared<NullInput>(std::move(reason));
}
std::shared_ptr<Screen> null_screen(std::string reason) {
  return std::make_shared<NullScreen>(std::move(reason));
}
std::shared_ptr<OcrEngine> null_ocr(std::string reason) {
  return std::make_shared<NullOcr>(std::move(reason));
}
std::shared_ptr<LoopbackAudio> null_loopback_audio(std::string reason) {
  return std::make_shared<NullLoopbackAudio>(std::move(reason));
}
std::shared_ptr<CredentialStore> null_credential_store(std::string reason) {
  return std::make_shared<NullCredentialStore>(std::move(reason));
}
std::shared_ptr<UrlOpener> null_url_opener(std::string reason) {
  return std::make_shared<NullUrlOpener>(std::move(reason));
}

}  // namespace platform
