#!/usr/bin/env bash
# Checks the module boundaries that the compiler alone cannot see (see
# CMakeLists.txt beside this file). Input: the manifest the build writes, one
# line per module: name;folder;library;public deps;private deps.
#
# Each tool runs once over every module, not once per module: starting nm
# cost about a second under load, and 50 of them were most of the check's time.
set -uo pipefail
manifest=$1
fail=0
say() { echo "layering: $*"; fail=1; }

# Operating-system calls that belong in a module's platform units.
os_calls='mkdir|rmdir|stat|lstat|fstat|rename|chmod|fchmod|chown|access|unlink|gettimeofday|clock_gettime|fork|vfork|execv|execve|execvp|waitpid|kill|getifaddrs|res_query|res_search|flock|lockf|setsid|getrlimit|setrlimit'
# OpenSSL is called only from the crypto adapters and the crypto module itself.
openssl_calls='(RAND|EVP|HMAC|BN|DH|RSA|DSA|PEM|BIO|ERR|OSSL|CRYPTO|OPENSSL|SHA1|SHA256|PKCS8|X509|BF|AES)_[A-Za-z0-9_]*'

# A finding in a unit that several sources share names the sources, so that
# the call can be found without reading the build tree.
unit_files() {
  local library=$1 finding=$2 target unit files
  if [[ $finding =~ (unity_[0-9]+_cxx)\.cxx\.o ]]; then
    target=$(basename "$library" .a)
    unit="$(dirname "$library")/CMakeFiles/${target#lib}.dir/Unity/${BASH_REMATCH[1]}.cxx"
    if [ -f "$unit" ]; then
      files=$(sed -n 's|^#include "\(.*\)"$|\1|p' "$unit" | xargs -r -n1 basename | tr '\n' ' ')
      finding="$finding (the unit holds ${files% })"
    fi
  fi
  echo "$finding"
}

# Sorted, without repeats: the words of the arguments (only for messages).
sorted_words() { printf '%s\n' "$@" | grep -v '^$' | sort -u | tr '\n' ' '; }

declare -A pub priv dir lib
names=()
while IFS='|' read -r name folder library pdeps vdeps; do
  [ -z "$name" ] && continue
  names+=("$name")
  dir[$name]=$folder
  lib[$name]=$library
  pub[$name]=${pdeps//,/ }
  priv[$name]=${vdeps//,/ }
done < "$manifest"
declare -A is_module
for m in "${names[@]}"; do is_module[$m]=1; done

# What a module hands on to those that include it: its public dependencies and
# what they hand on. Modules come in build order, so dependencies are done first.
declare -A exported
for m in "${names[@]}"; do
  declare -A seen=()
  for d in ${pub[$m]}; do
    seen[$d]=1
    for e in ${exported[$d]:-}; do seen[$e]=1; done
  done
  exported[$m]="${!seen[*]}"
  unset seen
done

# 1. The README names exactly the modules this one can include.
for m in "${names[@]}"; do
  folder=${dir[$m]}
  declare -A visible=() named=()
  for d in ${pub[$m]} ${priv[$m]}; do
    visible[$d]=1
    for e in ${exported[$d]:-}; do visible[$e]=1; done
  done
  readme=$folder/README.md
  if [ ! -f "$readme" ]; then
    say "$m: no README.md in $folder"
  else
    text=$(<"$readme")
    text=${text//$'\n'/ }
    if [[ ! $text =~ May\ include:([^.]*) ]]; then
      say "$m: README.md has no \"May include:\" sentence"
    else
      line=${BASH_REMATCH[1]}
      for word in ${line//[^A-Za-z0-9_]/ }; do
        [ -n "${is_module[$word]:-}" ] && named[$word]=1
      done
      same=1
      for d in "${!visible[@]}"; do [ -n "${named[$d]:-}" ] || same=0; done
      for d in "${!named[@]}"; do [ -n "${visible[$d]:-}" ] || same=0; done
      if [ $same -eq 0 ]; then
        n=$(sorted_words "${!named[@]}")
        v=$(sorted_words "${!visible[@]}")
        say "$m: README says it may include [${n% }] but the build lets it include [${v% }]"
      fi
    fi
  fi
  unset visible named
done

# 2. No unit outside platform/ includes a platform unit's file: one grep over
#    every module's folder, each hit reported for each module that holds it.
folders=()
for m in "${names[@]}"; do folders+=("${dir[$m]}"); done
hits=$(grep -rln --include='*.cpp' --include='*.h' '#include "platform/' "${folders[@]}" 2>/dev/null \
         | grep -v '/platform/' | grep -v '/tests/' | sort -u)
if [ -n "$hits" ]; then
  for m in "${names[@]}"; do
    while IFS= read -r hit; do
      [[ $hit == "${dir[$m]}/"* ]] && say "$m: $hit includes a platform file from outside platform/"
    done <<< "$hits"
  done
fi

# 3. No logic unit calls an OS function of the list, and only crypto adapters
#    call OpenSSL: one nm over every library; grep before awk, since awk's
#    regex on every undefined symbol was slow.
libraries=()
table=""
for m in "${names[@]}"; do
  if [ ! -f "${lib[$m]}" ]; then
    say "$m: library ${lib[$m]} not built"
  else
    libraries+=("${lib[$m]}")
    table+="${lib[$m]}|$m"$'\n'
  fi
done
if [ ${#libraries[@]} -gt 0 ]; then
  # nm -A prefixes each symbol with library:member: ; the library names its module.
  findings=$(nm -A -u "${libraries[@]}" 2>/dev/null | grep -E " ($os_calls|$openssl_calls)(@.*)?\$" \
    | awk -v os="^($os_calls)\$" -v ossl="^($openssl_calls)\$" -v table="$table" '
    BEGIN {
      n = split(table, rows, "\n")
      for (i = 1; i <= n; i++) if (split(rows[i], f, "|") == 2) module[f[1]] = f[2]
    }
    {
      n = split($1, parts, ":"); library = parts[1]; member = parts[2]; sym = $NF; sub(/@.*/, "", sym)
      mod = module[library]
      if (mod == "") next
      if (sym ~ os) print library "|" mod ": " member " calls " sym " outside a platform unit"
      else if (sym ~ ossl && mod != "jprcrypto" && member !~ /CryptoAdapter/) print library "|" mod ": " member " calls " sym " outside a crypto adapter"
    }' | sort -u)
  if [ -n "$findings" ]; then
    while IFS='|' read -r library f; do say "$(unit_files "$library" "$f")"; done <<< "$findings"
  fi
fi

if [ $fail -eq 0 ]; then
  echo "layering: ${#names[@]} modules checked"
fi
exit $fail
