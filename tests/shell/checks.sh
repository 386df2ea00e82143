# Sourced by the window tests: each check prints "ok: …" or "FAIL: …" and counts its failures.
failures=0
check() {  # check <description> <command...>
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}
