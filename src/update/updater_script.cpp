#include "update/updater_script.h"

extern "C" {
extern const char ov_updater_sh_begin[];
extern const char ov_updater_sh_end[];
extern const char ov_updater_ps1_begin[];
extern const char ov_updater_ps1_end[];
}

namespace ov {

std::string_view updater_script_sh() {
  return {ov_updater_sh_begin, static_cast<size_t>(ov_updater_sh_end - ov_updater_sh_begin)};
}

std::string_view updater_script_ps1() {
  return {ov_updater_ps1_begin, static_cast<size_t>(ov_updater_ps1_end - ov_updater_ps1_begin)};
}

}  // namespace ov
