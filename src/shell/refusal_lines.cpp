/*
 * Cuts a refusal's text into sentence parts and command lines, and finds the byte spans in
 * sentences that must not wrap, then turns them into Pango attributes. tokens_of splits the text
 * at blanks and recognises a shell-quoted word through quoted_end. whole_spans keeps each token
 * holding a "/", plus each standalone occurrence of the given paths and of a quoted word's
 * unquoted contents, then sorts and merges them. keep_spans_whole and mark_command add no-break
 * and word attributes; refusal_parts matches commands against whole lines on its own.
 */
#include "shell/refusal_lines.h"

#include <algorithm>
#include <string>

namespace ov::shell {
namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool closes_sentence(char c) {
  return c == '.' || c == ',' || c == ';' || c == ':' || c == ')';
}

struct Token {
  std::size_t begin = 0;
  std::size_t end = 0;  // the token without the punctuation that follows it
  bool quoted = false;  // a shell word in quotes: '…', with '\'' for a quote inside
};

// A shell word in quotes opens with the token; it ends at its closing quote, '\'' going on. The
// quote must close on its line: an apostrophe of the prose opens nothing.
std::size_t quoted_end(std::string_view text, std::size_t begin) {
  // Scanning starts after the opening quote; for "'a'\''b' x" at 0 it stops at the quote at 2,
  // steps over "\''" to 6, then returns 8, just past the quote at 7.
  std::size_t i = begin + 1;
  for (;;) {
    while (i < text.size() && text[i] != '\'' && text[i] != '\n') ++i;
    // Reaching a newline or the end means no closing quote, so the caller reads the token as
    // unquoted.
    if (i >= text.size() || text[i] == '\n') return std::string_view::npos;
    ++i;  // past the closing quote
    if (text.substr(i, 3) != "\\''") return i;
    i += 3;
  }
}

std::vector<Token> tokens_of(std::string_view text) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_blank(text[i])) ++i;
    if (i >= text.size()) break;
    Token t;
    t.begin = i;
    // An opening parenthesis stays outside: "(as root: umount …)".
    while (t.begin < text.size() && text[t.begin] == '(') ++t.begin;
    std::size_t end = t.begin;
    if (end < text.size() && text[end] == '\'') {
      const std::size_t closing = quoted_end(text, end);
      if (closing != std::string_view::npos) {
        t.quoted = true;
        end = closing;
      }
    }
    const std::size_t word_end = end;
    while (end < text.size() && !is_blank(text[end])) ++end;
    // end never falls below word_end, so a quoted word keeps any text glued after its closing
    // quote.
    t.end = std::max(word_end, end);
    while (t.end > std::max(t.begin, word_end) && closes_sentence(text[t.end - 1])) --t.end;
    // A token made only of "(" or closers yields nothing.
    if (t.end > t.begin) tokens.push_back(t);
    // The scan resumes at end, not t.end, so trimmed punctuation is not read as a new token.
    i = end;
  }
  return tokens;
}

bool is_path_char(char c) {
  // Quotes and closers count as boundaries, so a path followed by "." or "'" still stands alone.
  return !is_blank(c) && !closes_sentence(c) && c != '\'' && c != '"';
}

}  // namespace

std::vector<TextSpan> whole_spans(std::string_view text, const std::vector<std::string>& paths) {
  const std::vector<Token> tokens = tokens_of(text);
  std::vector<TextSpan> spans;
  std::vector<std::string> quoted_paths(paths.begin(), paths.end());
  // Empty paths are dropped, since an empty find would match at every position.
  std::erase_if(quoted_paths, [](const std::string& path) { return path.empty(); });
  for (const Token& t : tokens) {
    const std::string_view word = text.substr(t.begin, t.end - t.begin);
    if (word.find('/') == std::string_view::npos) continue;
    spans.push_back({t.begin, t.end});
    if (t.quoted) {
      // What the quotes hold, as the text names it elsewhere unquoted.
      std::string inner;
      for (std::size_t i = t.begin; i < t.end; ++i) {
        // "'\''" becomes one quote and other quotes are dropped: "'it'\''s/x'" yields "it's/x".
        if (text.substr(i, 4) == "'\\''") {
          inner += '\'';
          i += 3;
        } else if (text[i] != '\'') {
          inner += text[i];
        }
      }
      quoted_paths.push_back(inner);
    }
  }
  for (const std::string& path : quoted_paths) {
    // The search restarts one byte on, so overlapping occurrences are all tried.
    for (std::size_t at = text.find(path); at != std::string_view::npos;
         at = text.find(path, at + 1)) {
      const std::size_t end = at + path.size();
      // A path followed by a path byte is skipped: "/usr" inside "/usr/lib" is not marked.
      const bool alone = (at == 0 || !is_path_char(text[at - 1])) &&
                         (end >= text.size() || !is_path_char(text[end]));
      if (alone) spans.push_back({at, end});
    }
  }
  // In order, and those that meet or overlap as one.
  std::sort(spans.begin(), spans.end(),
            [](const TextSpan& a, const TextSpan& b) { return a.begin < b.begin; });
  std::vector<TextSpan> merged;
  for (const TextSpan& s : spans) {
    // Only spans that overlap are merged: {0,5} and {3,9} give {0,9}, while {0,5} and {5,9} stay
    // apart.
    if (!merged.empty() && s.begin < merged.back().end) {
      merged.back().end = std::max(merged.back().end, s.end);
    } else {
      merged.push_back(s);
    }
  }
  return merged;
}

std::vector<RefusalPart> refusal_parts(std::string_view text,
                                       const std::vector<std::string>& commands) {
  // The longest first, where one begins as another does.
  std::vector<std::string_view> sought(commands.begin(), commands.end());
  // With empty commands gone, the longest-first order makes find_if take the longest command that
  // fills a line.
  std::erase_if(sought, [](std::string_view c) { return c.empty(); });
  std::sort(sought.begin(), sought.end(),
            [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
  std::vector<RefusalPart> parts;
  std::string sentences;
  const auto flush = [&] {
    // Drops the single newline that ended the line before a command.
    if (!sentences.empty() && sentences.back() == '\n') sentences.pop_back();
    if (!sentences.empty()) parts.push_back({std::move(sentences), false});
    sentences.clear();
  };
  std::size_t line = 0;
  while (line < text.size()) {
    std::size_t start = line;
    while (start < text.size() && text[start] == ' ') ++start;
    const std::string_view rest = text.substr(start);
    const auto command = std::find_if(sought.begin(), sought.end(), [&](std::string_view c) {
      // The command must fill the rest of its line exactly.
      return rest.starts_with(c) && (rest.size() == c.size() || rest[c.size()] == '\n');
    });
    if (command != sought.end()) {
      flush();
      parts.push_back({std::string(*command), true});
      // Skips the command and its newline; min covers a command at the very end of the text.
      line = std::min(text.size(), start + command->size() + 1);
      continue;
    }
    const std::size_t next = text.find('\n', line);
    const std::size_t end = next == std::string_view::npos ? text.size() : next + 1;
    // Sentence lines keep their own newline.
    sentences.append(text.substr(line, end - line));
    line = end;
  }
  flush();
  return parts;
}

void keep_spans_whole(std::string_view text, const std::vector<std::string>& paths,
                      PangoAttrList* attributes) {
  for (const TextSpan& span : whole_spans(text, paths)) {
    // The punctuation after it goes with it to its line, though a double click leaves it out.
    std::size_t kept = span.end;
    while (kept < text.size() && closes_sentence(text[kept])) ++kept;
    PangoAttribute* no_breaks = pango_attr_allow_breaks_new(FALSE);
    no_breaks->start_index = static_cast<guint>(span.begin);
    no_breaks->end_index = static_cast<guint>(kept);
    pango_attr_list_insert(attributes, no_breaks);
    PangoAttribute* word = pango_attr_word_new();
    word->start_index = static_cast<guint>(span.begin);
    word->end_index = static_cast<guint>(span.end);
    pango_attr_list_insert(attributes, word);
  }
}

void mark_command(std::string_view command, PangoAttrList* attributes) {
  // All three attributes cover the whole command, from byte 0 to its size.
  for (PangoAttribute* a : {pango_attr_family_new("monospace"), pango_attr_allow_breaks_new(FALSE),
                            pango_attr_word_new()}) {
    a->start_index = 0;
    a->end_index = static_cast<guint>(command.size());
    pango_attr_list_insert(attributes, a);
  }
}

}  // namespace ov::shell
