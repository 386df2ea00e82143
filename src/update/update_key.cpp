// The launcher's update key, fixed when it is built. Alone in its object file: the launchers of
// the end-to-end update journey link a key made by the test run in its place; the product
// links only this one.
#include "update/signature.h"

#ifndef OV_UPDATE_PUBLIC_KEY
#error "OV_UPDATE_PUBLIC_KEY must give the update key"
#endif

namespace ov {

std::string_view built_in_update_public_key() {
  return OV_UPDATE_PUBLIC_KEY;
}

}  // namespace ov
