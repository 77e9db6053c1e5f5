// What the page posts to the bridge, through the real host and a real web
// view (run under scripts/test-env.sh): a message the host cannot take gets
// an error reply and the host goes on answering; a large one, as a read of
// several screens sends, goes through whole; an operation with a bad argument
// is refused with its own text.

#include <glib.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "desktop/gtk/gtk_host.h"

namespace desktop::gtk {
namespace {

// Posts each text straight to the message handler, as any script in the page
// can, and reports the raw replies in order.
constexpr const char* kPage = R"HTML(<!doctype html><meta charset="utf-8"><body><script>
const handler = window.webkit.messageHandlers.lumvo;
const deep = (n) => '{"name":"auth_status","args":' + '['.repeat(n) + ']'.repeat(n) + '}';
const image = 'data:image/png;base64,' + 'iVBORw0K'.repeat(2 << 20);  // 16 MiB
const texts = [
  deep(100000),
  deep(1000000),  // past any thread's stack, one frame a level
  JSON.stringify({name: 'auth_status', args: {}}),
  deep(127),
  '{"name": "auth_status", "args": {}} trailing',
  JSON.stringify({name: 'ask_ai_vision', args: {messages: [], model: 'm', prompt: 'p',
                                                images: [image, image, image]}}),
  JSON.stringify({name: 'window:set_size', args: {width: '400', height: 300}}),
  JSON.stringify({name: 'event:emit', args: [{event: 'x'}]}),
];
(async () => {
  const replies = [];
  for (const text of texts) {
    try { replies.push(await handler.postMessage(text)); }
    catch (e) { replies.push('rejected: ' + e); }
  }
  __lumvo.invoke('report', {replies});
})();
</script>)HTML";

TEST(BridgeMessages, EachGetsAReplyAndTheHostLivesOn) {
  HostConfig config;
  config.product_name = "lumvo-test";
  config.version = "1.0.0";
  config.identifier = "com.lumvo.test";
  WindowSpec main;
  main.label = main.title = "main";
  main.url = "index.html";
  main.width = 400;
  main.height = 300;
  config.windows = {main};
  config.serve_asset = [](std::string_view) -> base::Result<ServedAsset> {
    return ServedAsset{"text/html", kPage, std::nullopt};
  };
  auto created = Host::create(std::move(config));
  ASSERT_TRUE(created) << created.error();
  Host& host = **created;

  Json report;
  host.set_setup_hook([&](App&) {
    auto owned = std::make_unique<std::function<void()>>([&] { host.request_exit(2); });
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 240000,
        [](gpointer fn) {
          (*static_cast<std::function<void()>*>(fn))();
          return G_SOURCE_REMOVE;
        },
        owned.release(),
        [](gpointer fn) {
          std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(fn));
        });
  });
  host.set_command_handler([&](App&, Invocation& call) {
    if (call.name == "auth_status") {
      call.responder->resolve(Json(false));
    } else if (call.name == "ask_ai_vision") {
      Json sizes = Json::array();
      for (const auto& image : call.args["images"])
        sizes.push_back(image.get_ref<const std::string&>().size());
      call.responder->resolve(sizes);
    } else if (call.name == "report") {
      report = call.args["replies"];
      call.responder->resolve(Json(nullptr));
      host.request_exit(0);
    } else {
      return false;
    }
    return true;
  });
  auto code = host.run();
  ASSERT_TRUE(code) << code.error();
  ASSERT_EQ(*code, 0) << "the page did not report within four minutes";

  const std::string image_size = std::to_string(22 + (16u << 20));
  const std::string expected[] = {
      R"({"err":"malformed bridge message: nested deeper than 128 levels"})",
      R"({"err":"malformed bridge message: nested deeper than 128 levels"})",
      R"({"ok":false})",
      R"({"ok":false})",  // 128 levels with the message and its arguments
      R"({"err":"malformed bridge message: parse error at line 1, column 39: syntax error )"
      R"(while parsing value - invalid literal; last read: '\"args\": {}} tra'; expected )"
      R"(end of input"})",
      "{\"ok\":[" + image_size + "," + image_size + "," + image_size + "]}",
      // Framework operations word a bad argument their own way.
      R"({"err":"missing or invalid number `width`"})",
      R"({"err":"missing or invalid text `event`"})",
  };
  ASSERT_EQ(report.size(), std::size(expected)) << report.dump();
  for (size_t i = 0; i < std::size(expected); ++i)
    EXPECT_EQ(report[i].get<std::string>(), expected[i]) << "message " << i;
}

}  // namespace
}  // namespace desktop::gtk
