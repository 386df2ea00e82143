#include "shell/refusal_lines.h"

#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <string>
#include <vector>

namespace ov::shell {
namespace {

std::vector<std::string> spans_of(const std::string& text) {
  std::vector<std::string> out;
  for (const TextSpan& s : whole_spans(text)) out.push_back(text.substr(s.begin, s.end - s.begin));
  return out;
}

// What a refusal's text keeps whole: the commands it tells (through their last argument, not the
// punctuation after it), shell words in quotes and the paths they hold wherever the text names
// them, and paths; prose, apostrophes included, breaks as it always did.
TEST(RefusalLines, KeepsCommandsAndPathsWhole) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> whole;
  };
  const std::vector<Case> cases = {
      {"a command that ends the text",
       "The data folder /home/p/x is not yours alone: another account owns /home/p/x; make it "
       "yours as root with: chown -R player /home/p/x",
       {"/home/p/x", "/home/p/x", "chown -R player /home/p/x"}},
      {"a quoted path with a blank, named unquoted before",
       "The data folder /tmp/a/open data is not yours alone: other accounts can write "
       "/tmp/a/open data; close it with: chmod go-w '/tmp/a/open data'",
       {"/tmp/a/open data", "/tmp/a/open data", "chmod go-w '/tmp/a/open data'"}},
      {"a command inside parentheses, closed by them",
       "holds /d/m, which cannot be moved aside. Have it unmounted (as root: umount '/d/m n'), "
       "then start the launcher again",
       {"/d/m", "umount '/d/m n'"}},
      {"a quote inside a quoted word",
       "another account owns /tmp/it's; as root: chown player '/tmp/it'\\''s'",
       {"/tmp/it's", "chown player '/tmp/it'\\''s'"}},
      {"the Vietnamese command after its parenthesis",
       "hãy chuyển nó về cho bạn bằng lệnh (với quyền root): chown -R người /nhà/dữ liệu",
       {"chown -R người /nhà/dữ liệu"}},
      {"commands joined by &&, ended by the sentence's comma",
       "Make it for you as root with: mkdir -m 700 '/a/b c' && chown p '/a/b c', then start the "
       "launcher again",
       {"mkdir -m 700 '/a/b c' && chown p '/a/b c'"}},
      {"a drive to unmount and mount again, prose between the commands",
       "Mount it for you: unmount it as root with: umount /m/d, then have it mounted again from "
       "your own session with: udisksctl mount -b /dev/sdb1, and start the launcher again",
       {"umount /m/d", "udisksctl mount -b /dev/sdb1"}},
      {"a command ends with its line",
       "hãy đóng lại bằng lệnh: chmod go-w /p/q\n\nThe launcher could not start: close it with: "
       "chmod go-w /p/q",
       {"chmod go-w /p/q", "chmod go-w /p/q"}},
      {"prose with apostrophes and a command word in a sentence",
       "The launcher's window stopped; the player's page ended. Nothing to chmod.",
       {}},
      {"an apostrophe that opens no quoted word on its line", "it's /a/b\n'/c", {"/a/b", "'/c"}},
  };
  for (const Case& c : cases) EXPECT_EQ(spans_of(c.text), c.whole) << c.name;
}

// Laid out by Pango as the refusal's window lays it out, at widths from narrow to wide: no line
// breaks inside a command or a path, and each is one word (a double click selects it whole).
TEST(RefusalLines, PangoKeepsEachSpanOnOneLineAndOneWord) {
  const std::string text =
      "Launcher không khởi động được: Thư mục dữ liệu /tmp/tmp.Xy12/open data không thuộc riêng "
      "về bạn: /tmp/tmp.Xy12/open data thuộc về một tài khoản khác; hãy chuyển nó về cho bạn "
      "bằng lệnh (với quyền root): chown -R player '/tmp/tmp.Xy12/open data'\n\nThe launcher "
      "could not start: The data folder /tmp/tmp.Xy12/open data is not yours alone: another "
      "account owns /tmp/tmp.Xy12/open data; make it yours as root with: chown -R player "
      "'/tmp/tmp.Xy12/open data'";
  const std::vector<TextSpan> spans = whole_spans(text);
  ASSERT_EQ(spans.size(), 6u);

  PangoContext* context = pango_font_map_create_context(pango_cairo_font_map_get_default());
  PangoLayout* layout = pango_layout_new(context);
  pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  PangoAttrList* attributes = pango_attr_list_new();
  keep_spans_whole(text, attributes);
  pango_layout_set_attributes(layout, attributes);
  pango_attr_list_unref(attributes);

  for (int width = 120; width <= 720; width += 40) {
    pango_layout_set_width(layout, width * PANGO_SCALE);
    ASSERT_GT(pango_layout_get_line_count(layout), 2) << "at " << width << " px";
    for (const TextSpan& s : spans) {
      int first_line = -1, last_line = -1, x = 0;
      pango_layout_index_to_line_x(layout, static_cast<int>(s.begin), FALSE, &first_line, &x);
      pango_layout_index_to_line_x(layout, static_cast<int>(s.end) - 1, FALSE, &last_line, &x);
      EXPECT_EQ(first_line, last_line)
          << "at " << width << " px: " << text.substr(s.begin, s.end - s.begin);
    }
  }

  int count = 0;
  const PangoLogAttr* log = pango_layout_get_log_attrs_readonly(layout, &count);
  for (const TextSpan& s : spans) {
    const long from = g_utf8_pointer_to_offset(text.c_str(), text.c_str() + s.begin);
    const long to = g_utf8_pointer_to_offset(text.c_str(), text.c_str() + s.end);
    EXPECT_TRUE(log[from].is_word_start) << text.substr(s.begin, s.end - s.begin);
    for (long i = from + 1; i < to; ++i)
      EXPECT_FALSE(log[i].is_word_start || log[i].is_word_end)
          << text.substr(s.begin, s.end - s.begin) << " at " << i - from;
  }
  g_object_unref(layout);
  g_object_unref(context);
}

}  // namespace
}  // namespace ov::shell
