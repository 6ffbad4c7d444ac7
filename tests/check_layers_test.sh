#!/usr/bin/env bash
# check-layers on a small tree with includes that go up, in quotes and in <...>: it must fail
# and name exactly those.
set -uo pipefail
check=$1
tree=$2
out=$("$check" "$tree")
status=$?
fail() {
  echo "check_layers_test: $1"
  echo "$out"
  exit 1
}
((status == 1)) || fail "exit status $status, not 1"
[[ $out == *"src/zorva/up.h includes cli/cli.h"* ]] || fail "the quoted include went by"
[[ $out == *"src/link/angle.cc includes cli/cli.h"* ]] || fail "the <...> include went by"
[[ $out != *fine.cc* && $out != *fmt/* ]] || fail "an include that goes down was refused"
echo "check_layers_test: both includes that go up are refused"
