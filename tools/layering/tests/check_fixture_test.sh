#!/usr/bin/env bash
# check.sh against a small tree of made-up modules that breaks each rule once,
# beside one that keeps them all: every break is reported by its module, with
# the exact line, and nothing else is; a tree without breaks passes.
# Usage: check_fixture_test.sh <check.sh> <C++ compiler> <ar>
set -euo pipefail
check=$1 cxx=$2 ar=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A static library of <module> from "name.o:source" pairs; a name unity_N_cxx.cxx.o
# also gets the shared unit's file that lists its sources, as the build writes it.
library() {
  local module=$1; shift
  local out=$work/build/$module
  mkdir -p "$out/CMakeFiles/$module.dir/Unity"
  local objects=()
  for pair in "$@"; do
    local object=${pair%%:*} source=${pair#*:}
    printf '%s\n' "$source" > "$out/${object%.o}.cpp"
    "$cxx" -c -o "$out/$object" "$out/${object%.o}.cpp"
    objects+=("$out/$object")
  done
  rm -f "$out/lib$module.a"
  "$ar" qc "$out/lib$module.a" "${objects[@]}"
}

readme() { mkdir -p "$work/src/$1"; printf '# %s\n\nMay include: %s.\nTests: none.\n' "$1" "$2" > "$work/src/$1/README.md"; }

calls_mkdir='extern "C" int mkdir(const char*, unsigned); int logicMakesDir() { return mkdir("x", 0); }'
calls_rand='extern "C" int RAND_bytes(unsigned char*, int); int logicDraws(unsigned char* b) { return RAND_bytes(b, 1); }'
pure='int pureLogic(int x) { return x + 1; }'

# alpha: a shared logic unit calls mkdir and OpenSSL; its crypto adapter may
# call OpenSSL; one logic file includes a platform file, which only platform/
# units and tests may do.
readme alpha "nothing"
library alpha "unity_0_cxx.cxx.o:$calls_mkdir $calls_rand" "JalCryptoAdapter.cpp.o:$calls_rand"
printf '#include "%s"\n' "$work/src/alpha/Logic.cpp" "$work/src/alpha/Other.cpp" \
  > "$work/build/alpha/CMakeFiles/alpha.dir/Unity/unity_0_cxx.cxx"
mkdir -p "$work/src/alpha/platform" "$work/src/alpha/tests"
echo '#include "platform/JalDisk.h"' > "$work/src/alpha/Logic.cpp"
echo '#include "platform/JalDisk.h"' > "$work/src/alpha/platform/JalDisk_linux.cpp"
echo '#include "platform/JalDisk.h"' > "$work/src/alpha/tests/disk_test.cpp"
# beta: links alpha publicly and says so; keeps every rule.
readme beta "alpha"
library beta "beta.cpp.o:$pure"
# gamma: links beta privately, so it sees beta and what beta hands on (alpha),
# but its README names beta alone (alone, gamma is a clean tree: its README
# names no module of that tree).
readme gamma "beta"
library gamma "gamma.cpp.o:$pure"
# delta: its library was never built. epsilon: no README. zeta: a README
# without the sentence.
readme delta "nothing"
mkdir -p "$work/src/epsilon" "$work/src/zeta"
library epsilon "epsilon.cpp.o:$pure"
echo '# zeta' > "$work/src/zeta/README.md"
library zeta "zeta.cpp.o:$pure"

row() { echo "$1|$work/src/$1|$work/build/$1/lib$1.a|$2|$3"; }
{
  row alpha "" ""
  row beta alpha ""
  row gamma "" beta
  row delta "" ""
  row epsilon "" ""
  row zeta "" ""
} > "$work/broken.txt"

status=0
bash "$check" "$work/broken.txt" > "$work/out.txt" || status=$?
expected=$(cat <<EOF
layering: alpha: $work/src/alpha/Logic.cpp includes a platform file from outside platform/
layering: alpha: unity_0_cxx.cxx.o calls RAND_bytes outside a crypto adapter (the unit holds Logic.cpp Other.cpp)
layering: alpha: unity_0_cxx.cxx.o calls mkdir outside a platform unit (the unit holds Logic.cpp Other.cpp)
layering: delta: library $work/build/delta/libdelta.a not built
layering: epsilon: no README.md in $work/src/epsilon
layering: gamma: README says it may include [beta] but the build lets it include [alpha beta]
layering: zeta: README.md has no "May include:" sentence
EOF
)
actual=$(sort "$work/out.txt")
ok=1
if [ "$status" -ne 1 ]; then echo "FAIL: a broken tree gave exit status $status, not 1"; ok=0; fi
if [ "$actual" != "$expected" ]; then
  echo "FAIL: the findings differ from the breaks"
  diff <(echo "$expected") <(echo "$actual") || true
  ok=0
fi

row gamma "" "" > "$work/clean.txt"
status=0
out=$(bash "$check" "$work/clean.txt") || status=$?
if [ "$status" -ne 0 ] || [ "$out" != "layering: 1 modules checked" ]; then
  echo "FAIL: a tree without breaks gave status $status and: $out"; ok=0
fi

[ $ok -eq 1 ] && echo "check.sh reports each break and passes a clean tree"
[ $ok -eq 1 ]
