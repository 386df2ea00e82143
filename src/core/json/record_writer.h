// Writes records with their keys in declared order, compact or indented by two spaces.
#pragma once

#include <string>
#include <string_view>

#include "core/json/json.h"

namespace ov::json {

class ContainerWriter {
 public:
  // indent: the nesting level of this container; pretty: two spaces per level.
  ContainerWriter(std::string& out, bool is_object, bool pretty, int indent)
      : out_(out), is_object_(is_object), pretty_(pretty), indent_(indent) {
    out_ += is_object_ ? '{' : '[';
  }

  // Starts an object entry; the caller then writes the value.
  void key(std::string_view k) {
    item();
    out_ += write_string(k);
    out_ += pretty_ ? ": " : ":";
  }
  // Starts an array element.
  void item() {
    if (!empty_) out_ += ',';
    empty_ = false;
    if (pretty_) {
      out_ += '\n';
      out_.append(static_cast<std::size_t>(indent_ + 1) * 2, ' ');
    }
  }
  void raw(std::string_view k, std::string_view text) {
    key(k);
    out_ += text;
  }
  void text(std::string_view k, std::string_view value) { raw(k, write_string(value)); }
  void flag(std::string_view k, bool value) { raw(k, value ? "true" : "false"); }

  bool pretty() const { return pretty_; }
  int child_indent() const { return indent_ + 1; }
  std::string& out() { return out_; }

  void finish() {
    if (!empty_ && pretty_) {
      out_ += '\n';
      out_.append(static_cast<std::size_t>(indent_) * 2, ' ');
    }
    out_ += is_object_ ? '}' : ']';
  }

 private:
  std::string& out_;
  bool is_object_;
  bool pretty_;
  int indent_;
  bool empty_ = true;
};

}  // namespace ov::json
