// A launcher build that opens its window but never tells the updater that it shows its page, as
// a release whose page fails here would: the updater waiting for it never hears from it.
#include <cstdlib>

#include "shell/launcher.h"

int main() {
  ::unsetenv("OV_UPDATE_CONFIRMATION_FILE");
  ov::shell::launcher_main(ov::shell::embedded_assets(), ov::shell::make_launcher_hooks());
}
