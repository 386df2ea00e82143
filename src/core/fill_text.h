// Filling in the varying parts of a text: each {name} in it stands for a value given beside it.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace ov {

// The text with each {name} replaced by its value; a name without a value stays as it is.
std::string fill_text(std::string_view text,
                      std::initializer_list<std::pair<std::string_view, std::string_view>> values);

}  // namespace ov
