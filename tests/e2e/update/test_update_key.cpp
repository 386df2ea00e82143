// The update key of the update journey's test launchers: the public half of a key pair the
// journey makes for its run, written beside them in the build folder before they are linked.
#include "update/signature.h"

#if !__has_include("test_update_key.h")
#error "test_update_key.h is written by the update journey (tests/e2e) before it builds these"
#endif
#include "test_update_key.h"

namespace ov {

std::string_view built_in_update_public_key() {
  return OV_TEST_UPDATE_PUBLIC_KEY;
}

}  // namespace ov
