// How the small window of a refusal lays its text out: each command it tells stands apart from
// the sentences round it, on a line of its own that never wraps (the window scrolls instead), so
// that selecting it takes nothing else; in the sentences, the paths they name stay whole on their
// line. A double click selects a command, or a path, whole. The text itself is shown unchanged
// (nothing invisible is put into it), so what is copied is what the text says.
#pragma once

#include <pango/pango.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ov::shell {

// A byte range of a text.
struct TextSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool operator==(const TextSpan&) const = default;
};

// One part of a refusal's text as its window shows it: sentences, or one command they tell.
struct RefusalPart {
  std::string text;
  bool command = false;
  bool operator==(const RefusalPart&) const = default;
};

// The text cut into its parts, in order: each of `commands` where it stands on a line of its own
// (after the blanks that indent it, up to the line's end), and the sentences between, without
// the line breaks that set a command apart. A command named elsewhere in a sentence stays there.
std::vector<RefusalPart> refusal_parts(std::string_view text,
                                       const std::vector<std::string>& commands);

// What must not be broken across lines in a sentence, in order and apart: each of `paths` (those
// the text names, blanks and all) wherever the text names it, a shell word in quotes and the path
// it holds wherever the text names it, and any other run without a blank that holds a "/" (a
// path). Punctuation that closes a sentence after one stays outside.
std::vector<TextSpan> whole_spans(std::string_view text,
                                  const std::vector<std::string>& paths = {});

// Adds to `attributes` what keeps each of `text`'s whole spans on one line and one word.
void keep_spans_whole(std::string_view text, const std::vector<std::string>& paths,
                      PangoAttrList* attributes);

// Adds to `attributes` what makes the whole of `command` one word, in a fixed-width face.
void mark_command(std::string_view command, PangoAttrList* attributes);

}  // namespace ov::shell
