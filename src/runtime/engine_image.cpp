#include "runtime/engine_image.h"

extern "C" const char ov_engine_image_begin[];
extern "C" const char ov_engine_image_end[];

namespace ov {

std::string_view carried_engine_image() {
  return std::string_view(ov_engine_image_begin,
                          static_cast<size_t>(ov_engine_image_end - ov_engine_image_begin));
}

}  // namespace ov
