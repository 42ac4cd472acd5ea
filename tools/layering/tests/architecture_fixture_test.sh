#!/usr/bin/env bash
# architecture_check.sh against a small made-up tree (no git: it lists the
# files itself): a map that matches passes; a folder left out of the module
# table, a prefix or a folder left out of the prefix table, a folder named
# for a prefix it holds no file of, and a folder of the module table without
# its README.md (a tests' kit needs none) are each reported, and nothing else is.
# Usage: architecture_fixture_test.sh <architecture_check.sh>
set -euo pipefail
check=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src=$work/src
mkdir -p "$src/lib/alpha/detail" "$src/lib/alpha/testkit" "$src/lib/alpha/tests" "$src/app" "$src/build"
touch "$src/CMakeLists.txt" "$src/lib/alpha/CMakeLists.txt" "$src/app/CMakeLists.txt"
touch "$src/lib/alpha/JalThing.h" "$src/lib/alpha/detail/JalHelper.cpp" "$src/lib/alpha/LockedBox.h" \
      "$src/lib/alpha/testkit/JalTestKit.h" "$src/lib/alpha/tests/JzzOnlyATest.h" \
      "$src/app/QapMain.cpp" "$src/app/main.cpp"
touch "$src/lib/alpha/README.md" "$src/app/README.md"
# A build tree inside the sources counts for nothing.
touch "$src/build/CMakeCache.txt" "$src/build/JbbGenerated.h"

map() {
  cat > "$src/ARCHITECTURE.md" <<EOF
# fixture

## Modules

| folder | owns |
|---|---|
$1

## Class prefixes

| prefix | folders |
|---|---|
$2

## After
| \`Jzz\` | \`nowhere\` |
EOF
}
modules_ok='| `lib/alpha` | alpha |
| `lib/alpha/testkit` | (tests) |
| `app` | the program |'
prefixes_ok='| `Jal` | `lib/alpha`, `lib/alpha/testkit` |
| `Qap` | `app` |
| (none) | `lib/alpha` |'

failures=0
expect() {
  local what=$1 status=$2 text=$3 out rc=0
  out=$(bash "$check" "$src" 2>&1) || rc=$?
  if [ "$rc" -ne "$status" ] || [ "$out" != "$text" ]; then
    echo "FAIL: $what: status $rc, output:"; echo "$out"; echo "expected status $status and:"; echo "$text"
    failures=$((failures + 1))
  fi
}

map "$modules_ok" "$prefixes_ok"
expect "a map that matches" 0 "architecture: 4 prefix and folder pairs, all in ARCHITECTURE.md"

map '| `lib/alpha` | alpha |
| `app` | the program |' "$prefixes_ok"
expect "a folder without its row" 1 "architecture: the module table has no row for lib/alpha/testkit"

map "$modules_ok" '| `Jal` | `lib/alpha` |
| (none) | `lib/alpha` |'
expect "a prefix and a folder left out" 1 "architecture: the prefix table does not name lib/alpha/testkit for Jal
architecture: the prefix table does not name app for Qap"

map "$modules_ok" "$prefixes_ok
| \`Jbb\` | \`app\` |"
expect "a folder named for a prefix it does not hold" 1 \
  "architecture: the prefix table names app for Jbb, which holds no such file"

rm "$src/app/README.md"
map "$modules_ok" "$prefixes_ok"
expect "a folder without its map" 1 "architecture: app has no README.md"
touch "$src/app/README.md"

if [ $failures -gt 0 ]; then exit 1; fi
echo "architecture check: every case as expected"
