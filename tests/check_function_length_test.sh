#!/usr/bin/env bash
# check-function-length on a small tree with a function of every kind 61 lines long (free, template,
# extern "C", a constructor with member initializers, a member with a lambda) and one of 60: it
# must fail, name exactly the long ones, allow the listed one and name the stale entry.
set -uo pipefail
check=$1
tree=$2
out=$("$check" "$tree")
status=$?
fail() {
  echo "check_function_length_test: $1"
  echo "$out"
  exit 1
}
((status == 1)) || fail "exit status $status, not 1"
for name in over overTemplate overInC Counter::Counter Counter::overInClass; do
  [[ $out == *": $name is 61 lines, over 60"* ]] || fail "$name went by"
done
[[ $out == *": overListed is 61 lines (a known exception)"* ]] || fail "the exception was not reported"
[[ $out == *"src/zorva/long.cc:gone is listed as an exception but is not over"* ]] ||
  fail "the stale exception went by"
[[ $out != *fits* && $out != *long_test.cc* && $out != *inner* ]] ||
  fail "a function within the limit, a test or a lambda was counted"
echo "check_function_length_test: every function over 60 lines is named"
