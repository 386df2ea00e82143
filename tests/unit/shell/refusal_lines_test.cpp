#include "shell/refusal_lines.h"

#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <string>
#include <vector>

namespace ov::shell {
namespace {

std::vector<std::string> spans_of(const std::string& text,
                                  const std::vector<std::string>& paths = {}) {
  std::vector<std::string> out;
  for (const TextSpan& s : whole_spans(text, paths))
    out.push_back(text.substr(s.begin, s.end - s.begin));
  return out;
}

// A refusal's text cut into what its window shows: each command told on a line of its own stands
// apart, with nothing of the sentences round it (not the colon before it, not the line breaks);
// the sentences between stay as they are, a blank line between the two languages included.
TEST(RefusalLines, EachToldCommandStandsApartFromItsSentences) {
  const std::string install = "install -d -m 700 -o p '/h/p/.local/share/Ombrevale Native'";
  const std::string shell = "sh -c 'umount /m/d && mount -o uid=1000,gid=1000 /dev/sdb1 /m/d'";
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> commands;
    std::vector<RefusalPart> parts;
  };
  const std::vector<Case> cases = {
      {"both languages, the command in each",
       "Launcher không khởi động được: … hãy chạy lệnh sau với quyền root:\n    " + install +
           "\nSau đó mở lại launcher.\n\nThe launcher could not start: … run this command as "
           "root:\n    " +
           install + "\nThen start the launcher again.",
       {install},
       {{"Launcher không khởi động được: … hãy chạy lệnh sau với quyền root:", false},
        {install, true},
        {"Sau đó mở lại launcher.\n\nThe launcher could not start: … run this command as root:",
         false},
        {install, true},
        {"Then start the launcher again.", false}}},
      {"a command that ends the text", "Run this command as root:\n    " + shell, {shell},
       {{"Run this command as root:", false}, {shell, true}}},
      {"a command named inside a sentence stays in it",
       "Nothing ran " + shell + " here.\n    " + shell + "\n", {shell},
       {{"Nothing ran " + shell + " here.", false}, {shell, true}}},
      {"a line that only begins as a command does is a sentence",
       "Run it:\n    " + shell + " now\nThen go on.", {shell},
       {{"Run it:\n    " + shell + " now\nThen go on.", false}}},
      {"no command told", "The launcher's window stopped; start it again.", {},
       {{"The launcher's window stopped; start it again.", false}}},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal_parts(c.text, c.commands), c.parts) << c.name;
}

// What a sentence keeps whole: the paths the refusal names (blanks and all) and any other run
// that holds a "/", shell words in quotes and the paths they hold wherever the text names them,
// not the punctuation after them; prose, apostrophes included, breaks as it always did.
TEST(RefusalLines, KeepsPathsInSentencesWhole) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> whole;
    std::vector<std::string> paths = {};
  };
  const std::vector<Case> cases = {
      {"paths the refusal names, blanks and all, where the sentence names them",
       "The data folder /tmp/shared place/data is not yours alone: /tmp/shared place is a "
       "folder of another account's. Mount /tmp/shared placed elsewhere.",
       {"/tmp/shared place/data", "/tmp/shared place", "/tmp/shared"},
       {"/tmp/shared place/data", "/tmp/shared place", ""}},
      {"paths, the sentence's punctuation outside",
       "The data folder /home/p/x is not yours alone: another account owns /home/p/x.",
       {"/home/p/x", "/home/p/x"}},
      {"a quoted path with a blank, named unquoted before",
       "The data folder /tmp/a/open data is not yours alone: other accounts can write "
       "/tmp/a/open data; as it is quoted: '/tmp/a/open data'",
       {"/tmp/a/open data", "/tmp/a/open data", "'/tmp/a/open data'"}},
      {"a quote inside a quoted word", "another account owns /tmp/it's; as a word: '/tmp/it'\\''s'",
       {"/tmp/it's", "'/tmp/it'\\''s'"}},
      {"a path inside parentheses", "(as root: /d/m) and (/e/f)", {"/d/m", "/e/f"}},
      {"prose with apostrophes and a command word in a sentence",
       "The launcher's window stopped; the player's page ended. To mount it again, run chmod.",
       {}},
      {"an apostrophe that opens no quoted word on its line", "it's /a/b\n'/c", {"/a/b", "'/c"}},
  };
  for (const Case& c : cases) EXPECT_EQ(spans_of(c.text, c.paths), c.whole) << c.name;
}

PangoLayout* laid_out(const std::string& text, PangoAttrList* attributes) {
  PangoContext* context = pango_font_map_create_context(pango_cairo_font_map_get_default());
  PangoLayout* layout = pango_layout_new(context);
  g_object_unref(context);
  pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  pango_layout_set_attributes(layout, attributes);
  pango_attr_list_unref(attributes);
  return layout;
}

// Whether the span of `text` is one word to a double click: a word starts at its beginning, and
// none starts or ends inside it.
void expect_one_word(PangoLayout* layout, const std::string& text, const TextSpan& s) {
  int count = 0;
  const PangoLogAttr* log = pango_layout_get_log_attrs_readonly(layout, &count);
  const long from = g_utf8_pointer_to_offset(text.c_str(), text.c_str() + s.begin);
  const long to = g_utf8_pointer_to_offset(text.c_str(), text.c_str() + s.end);
  EXPECT_TRUE(log[from].is_word_start) << text.substr(s.begin, s.end - s.begin);
  for (long i = from + 1; i < to; ++i)
    EXPECT_FALSE(log[i].is_word_start || log[i].is_word_end)
        << text.substr(s.begin, s.end - s.begin) << " at " << i - from;
}

// Laid out by Pango as the refusal's window lays a sentence out, at widths from narrow to wide:
// no line breaks inside a path or between it and the punctuation after it, and each path is one
// word (a double click selects it whole, without the punctuation).
TEST(RefusalLines, PangoKeepsEachPathOnOneLineAndOneWord) {
  const std::string text =
      "Launcher không khởi động được: Thư mục dữ liệu /tmp/tmp.Xy12/open data không thuộc riêng "
      "về bạn: /tmp/tmp.Xy12/open data thuộc về một tài khoản khác.\n\nThe launcher could not "
      "start: The data folder /tmp/tmp.Xy12/open data is not yours alone: another account owns "
      "/tmp/tmp.Xy12/open data; it stands at '/tmp/tmp.Xy12/open data'.";
  const std::vector<TextSpan> spans = whole_spans(text);
  ASSERT_EQ(spans.size(), 5u);
  PangoAttrList* attributes = pango_attr_list_new();
  keep_spans_whole(text, {}, attributes);
  PangoLayout* layout = laid_out(text, attributes);
  for (int width = 120; width <= 720; width += 40) {
    pango_layout_set_width(layout, width * PANGO_SCALE);
    ASSERT_GT(pango_layout_get_line_count(layout), 2) << "at " << width << " px";
    for (const TextSpan& s : spans) {
      int first_line = -1, last_line = -1, x = 0;
      pango_layout_index_to_line_x(layout, static_cast<int>(s.begin), FALSE, &first_line, &x);
      // The punctuation after it, too: no line begins with the full stop of the sentence.
      const bool closed = s.end < text.size() && std::string_view(".;:").find(text[s.end]) !=
                                                     std::string_view::npos;
      pango_layout_index_to_line_x(layout, static_cast<int>(s.end) - (closed ? 0 : 1), FALSE,
                                   &last_line, &x);
      EXPECT_EQ(first_line, last_line)
          << "at " << width << " px: " << text.substr(s.begin, s.end - s.begin);
    }
  }
  for (const TextSpan& s : spans) expect_one_word(layout, text, s);
  g_object_unref(layout);
}

// A command as its line shows it: one line however narrow the room (it scrolls instead), and one
// word, blanks, quotes and all, so a double click takes the whole command and nothing else.
TEST(RefusalLines, ACommandIsOneLineAndOneWord) {
  const std::string command =
      "sh -c 'mv -T '\\''/tmp/a b/data'\\'' /tmp/x.set-aside-1 && install -d -m 700 -o p "
      "'\\''/tmp/a b/data'\\'''";
  PangoAttrList* attributes = pango_attr_list_new();
  mark_command(command, attributes);
  PangoLayout* layout = laid_out(command, attributes);
  for (int width = 80; width <= 400; width += 80) {
    pango_layout_set_width(layout, width * PANGO_SCALE);
    EXPECT_EQ(pango_layout_get_line_count(layout), 1) << "at " << width << " px";
  }
  expect_one_word(layout, command, {0, command.size()});
  g_object_unref(layout);
}

}  // namespace
}  // namespace ov::shell
