// Which link clicks go to the system's handler instead of the page.

#include <gtest/gtest.h>

#include "desktop/plugins/link_policy.h"

namespace desktop::plugins {
namespace {

// Each row gives href, target, mouse button, the Ctrl, Shift, Meta and Alt flags, and whether the
// click goes to the system's handler. http, https, mailto and tel all go out, and the uppercase
// row shows the scheme check ignores case.
TEST(LinkPolicyTest, Table) {
  struct Case {
    std::string_view href, target;
    int button;
    bool ctrl, shift, meta, alt;
    bool external;
  };
  // The rows that use 0, 2 or 3 instead of this value all expect the page to keep the click.
  constexpr int kPrimary = kPrimaryButton;
  // Alt wins over Ctrl: the Ctrl+Alt row stays in the page. Ctrl does not help a scheme outside
  // the allowed set either, as the javascript: row shows.
  const Case cases[] = {
      {"https://example.com/", "_blank", kPrimary, false, false, false, false, true},
      {"http://example.com/", "_blank", kPrimary, false, false, false, false, true},
      {"mailto:a@example.com", "_blank", kPrimary, false, false, false, false, true},
      {"tel:+15550100", "_blank", kPrimary, false, false, false, false, true},
      {"HTTPS://EXAMPLE.COM/", "_blank", kPrimary, false, false, false, false, true},
      // Without "_blank" only Ctrl or Shift send it out.
      {"https://example.com/", "", kPrimary, false, false, false, false, false},
      {"https://example.com/", "_self", kPrimary, false, false, false, false, false},
      {"https://example.com/", "", kPrimary, true, false, false, false, true},
      {"https://example.com/", "", kPrimary, false, true, false, false, true},
      // Meta or Alt, or another button, leave it to the page.
      {"https://example.com/", "_blank", kPrimary, false, false, true, false, false},
      {"https://example.com/", "_blank", kPrimary, false, false, false, true, false},
      {"https://example.com/", "_blank", kPrimary, true, false, false, true, false},
      {"https://example.com/", "_blank", 2, false, false, false, false, false},
      {"https://example.com/", "_blank", 3, false, false, false, false, false},
      {"https://example.com/", "_blank", 0, false, false, false, false, false},
      // Other schemes and relative links never leave.
      {"lumvo://localhost/index.html", "_blank", kPrimary, false, false, false, false, false},
      {"file:///etc/passwd", "_blank", kPrimary, false, false, false, false, false},
      {"javascript:void(0)", "_blank", kPrimary, true, false, false, false, false},
      {"ftp://example.com/", "_blank", kPrimary, false, false, false, false, false},
      {"/settings", "_blank", kPrimary, false, false, false, false, false},
      {"", "_blank", kPrimary, false, false, false, false, false},
      {":https", "_blank", kPrimary, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    // The failure message prints every input, so the failing row can be found in the table.
    EXPECT_EQ(should_open_externally(c.href, c.target, c.button, c.ctrl, c.shift, c.meta, c.alt),
              c.external)
        << c.href << " target=" << c.target << " button=" << c.button << " ctrl=" << c.ctrl
        << " shift=" << c.shift << " meta=" << c.meta << " alt=" << c.alt;
  }
}

}  // namespace
}  // namespace desktop::plugins
