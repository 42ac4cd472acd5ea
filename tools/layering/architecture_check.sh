#!/usr/bin/env bash
# Checks ARCHITECTURE.md's two maps against the source tree, so that neither
# falls behind the code:
# - the module table (section "Modules") has a row for every folder that holds
#   product sources, and every folder it names but the tests' kits (module
#   "(tests)") has a README.md of its own, its map;
# - the prefix table (section "Class prefixes") names, for every prefix of a
#   product source file, every folder that holds such files, and nothing else.
# Product sources: the .h and .cpp files outside tests/, bench/, fuzz/ and the
# layering probes. A file's folder is the nearest folder above it that has a
# CMakeLists.txt, or a testkit/ folder. Its prefix is the capital J or Q and
# the small letters before the next capital (JpiRouter.cpp: Jpi); a file whose
# name starts with another capital (LockedRef.h) counts under "(none)"; names
# in small letters (main.cpp) are programs' entry points and not counted.
#   architecture_check.sh SOURCE_DIR
set -uo pipefail
src=${1:?usage: architecture_check.sh SOURCE_DIR}
doc=$src/ARCHITECTURE.md
[ -f "$doc" ] || { echo "architecture: no $doc"; exit 1; }
cd "$src" || exit 1

# "prefix|folder" for every product source, one line each: one listing, one
# awk. The files git tracks; without git, every file outside build trees.
if git -C . rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  listing=$(git -C . ls-files -- '*.h' '*.cpp' '*CMakeLists.txt' | sed 's|^|./|')
else
  listing=$(find . -type d \( -name .git -o -exec test -e '{}/CMakeCache.txt' \; \) -prune -o \
                 \( -name CMakeLists.txt -o -name '*.h' -o -name '*.cpp' \) -type f -print 2>/dev/null)
fi
found=$(awk '
  { n = split($0, part, "/"); dir = substr($0, 1, length($0) - length(part[n]) - 1) }
  part[n] == "CMakeLists.txt" { cmake[dir] = 1; next }
  { files[++count] = $0 }
  END {
    for (i = 1; i <= count; i++) {
      path = files[i]; n = split(path, part, "/"); name = part[n]
      skip = 0
      for (k = 2; k < n; k++) if (part[k] ~ /^(tests|bench|fuzz|probes)$/) skip = 1
      if (skip) continue
      # The nearest folder with a CMakeLists.txt, or a testkit/ folder.
      for (k = n - 1; k >= 1; k--) {
        d = part[1]; for (j = 2; j <= k; j++) d = d "/" part[j]
        if (part[k] == "testkit" || (d in cmake)) break
      }
      if (match(name, /^[JQ][a-z]+[A-Z0-9_]/)) prefix = substr(name, 1, RLENGTH - 1)
      else if (name ~ /^[A-Z]/) prefix = "(none)"
      else continue
      sub(/^\.\/?/, "", d)
      print prefix "|" d
    }
  }' <<< "$listing" | sort -u)

# The rows of a section's first table: "first cell|second cell".
table_of() {
  awk -v section="$1" '
    /^## / { on = ($0 == "## " section) ; if (!on && seen) exit }
    on && /^\|/ { seen = 1; print }
  ' "$doc"
}

fail=0
say() { echo "architecture: $*"; fail=1; }

# 1. The module table: the folders in its first column.
modules=$(table_of "Modules" | awk -F'|' 'NR > 2 { print $2 }' | grep -o '`[^`]*`' | tr -d '`' | sort -u)
[ -n "$modules" ] || say 'ARCHITECTURE.md has no table under "## Modules"'
while IFS= read -r folder; do
  [ -n "$folder" ] && say "the module table has no row for $folder"
done < <(comm -23 <(cut -d'|' -f2 <<< "$found" | sort -u) <(echo "$modules"))

# 1b. Every folder of the module table but the tests' kits has its map.
while IFS='|' read -r folder module; do
  [ -z "$folder" ] && continue
  [ "$module" = "(tests)" ] && continue
  [ -f "$folder/README.md" ] || say "$folder has no README.md"
done < <(table_of "Modules" | awk -F'|' 'NR > 2 {
    if (!match($2, /`[^`]*`/)) next
    folder = substr($2, RSTART + 1, RLENGTH - 2); module = $3; gsub(/^ +| +$/, "", module)
    print folder "|" module
  }')

# 2. The prefix table, one prefix a row: "prefix|folder" pairs from its first
#    two columns, which must be exactly those of the tree.
listed=$(table_of "Class prefixes" | awk -F'|' 'NR > 2 {
    if (!match($2, /`[^`]*`|\(none\)/)) next
    prefix = substr($2, RSTART, RLENGTH); gsub(/`/, "", prefix)
    rest = $3
    while (match(rest, /`[^`]*`/)) {
      print prefix "|" substr(rest, RSTART + 1, RLENGTH - 2); rest = substr(rest, RSTART + RLENGTH)
    }
  }' | sort -u)
[ -n "$listed" ] || say 'ARCHITECTURE.md has no table under "## Class prefixes"'
while IFS='|' read -r prefix folder; do
  [ -n "$prefix" ] && say "the prefix table does not name $folder for $prefix"
done < <(comm -23 <(echo "$found") <(echo "$listed"))
while IFS='|' read -r prefix folder; do
  [ -n "$prefix" ] && say "the prefix table names $folder for $prefix, which holds no such file"
done < <(comm -13 <(echo "$found") <(echo "$listed"))

if [ $fail -eq 0 ]; then
  echo "architecture: $(wc -l <<< "$found") prefix and folder pairs, all in ARCHITECTURE.md"
fi
exit $fail
