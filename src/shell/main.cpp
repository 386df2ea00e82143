#include "shell/launcher.h"

int main() {
  ov::shell::launcher_main(ov::shell::embedded_assets(), ov::shell::make_launcher_hooks());
}
