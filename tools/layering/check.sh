#!/usr/bin/env bash
# Checks the module boundaries that the compiler alone cannot see (see
# CMakeLists.txt beside this file). Input: the manifest the build writes, one
# line per module: name;folder;library;public deps;private deps.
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

# What a module hands on to those that include it: its public dependencies and
# what they hand on. Modules come in build order, so dependencies are done first.
declare -A exported
for m in "${names[@]}"; do
  out=""
  for d in ${pub[$m]}; do out+=" $d ${exported[$d]:-}"; done
  exported[$m]=$(printf '%s\n' $out | sort -u | tr '\n' ' ')
done

for m in "${names[@]}"; do
  folder=${dir[$m]}
  # 1. The README names exactly the modules this one can include.
  visible=""
  for d in ${pub[$m]} ${priv[$m]}; do visible+=" $d ${exported[$d]:-}"; done
  visible=$(printf '%s\n' $visible | grep -v '^$' | sort -u | tr '\n' ' ')
  readme=$folder/README.md
  if [ ! -f "$readme" ]; then
    say "$m: no README.md in $folder"
  else
    line=$(tr '\n' ' ' < "$readme" | grep -o 'May include:[^.]*' | head -1)
    if [ -z "$line" ]; then
      say "$m: README.md has no \"May include:\" sentence"
    else
      named=""
      for cand in "${names[@]}"; do
        [[ " ${line//[^A-Za-z0-9_]/ } " == *" $cand "* ]] && named+=" $cand"
      done
      named=$(printf '%s\n' $named | grep -v '^$' | sort -u | tr '\n' ' ')
      if [ "$named" != "$visible" ]; then
        say "$m: README says it may include [${named% }] but the build lets it include [${visible% }]"
      fi
    fi
  fi
  # 2. No unit outside platform/ includes a platform unit's file.
  while IFS= read -r hit; do
    say "$m: $hit includes a platform file from outside platform/"
  done < <(grep -rln --include='*.cpp' --include='*.h' '#include "platform/' "$folder" 2>/dev/null \
           | grep -v '/platform/' | grep -v '/tests/')
  # 3. No logic unit calls an OS function of the list, and only crypto adapters
  #    call OpenSSL.
  library=${lib[$m]}
  if [ ! -f "$library" ]; then
    say "$m: library $library not built"
    continue
  fi
  # grep first: awk's regex on every undefined symbol of a big library was
  # most of this script's time.
  findings=$(nm -A -u "$library" 2>/dev/null | grep -E " ($os_calls|$openssl_calls)(@.*)?\$" | awk -v os="^($os_calls)\$" -v ossl="^($openssl_calls)\$" -v mod="$m" '
    {
      n = split($1, parts, ":"); member = parts[2]; sym = $NF; sub(/@.*/, "", sym)
      if (sym ~ os) print mod ": " member " calls " sym " outside a platform unit"
      else if (sym ~ ossl && mod != "jprcrypto" && member !~ /CryptoAdapter/) print mod ": " member " calls " sym " outside a crypto adapter"
    }' | sort -u)
  if [ -n "$findings" ]; then
    while IFS= read -r f; do say "$(unit_files "$library" "$f")"; done <<< "$findings"
  fi
done

if [ $fail -eq 0 ]; then
  echo "layering: ${#names[@]} modules checked"
fi
exit $fail
