#!/usr/bin/env bash
# The bash completions of qubrix-cli and qubrix-operator, as bash calls them:
# COMP_WORDS and COMP_CWORD set, the function called, COMPREPLY compared.
#   completion_test.sh COMPLETIONS_DIR
set -u
dir=$1
failures=0
# Directories and files for the completions of paths, in a scratch place.
scratch=$(mktemp -d /tmp/qbx-completion-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/op1" "$scratch/op2" "$scratch/my net" "$scratch/bin" "$scratch/nodaemon"
touch "$scratch/op1.conn"
# A qubrix-cli whose daemon has this buddy list (the front end's own text:
# a buddy online has no mark, the own user comes last), and one without a
# daemon; each answers only "buddy list".
cat > "$scratch/bin/qubrix-cli" <<'CLI'
#!/bin/sh
[ "$*" = "buddy list" ] || exit 2
printf '%s\n' "My Buddy List:" "    +--- alice " "    |     +--- MyComputer [203.0.113.130]" \
    "    +--- carol (waiting)" "    +--- dave,jr (waiting)" "    +--- erin (offline)" "    +--- frank (pending)" \
    "    +--- bob [ME]" "          +--- Office [203.0.113.131]" ""
CLI
cat > "$scratch/nodaemon/qubrix-cli" <<'CLI'
#!/bin/sh
echo "ERROR: the qubrix service is not running"
exit 255
CLI
chmod 755 "$scratch/bin/qubrix-cli" "$scratch/nodaemon/qubrix-cli"
cd "$scratch" || exit 1

# check FUNCTION "EXPECTED" WORD... : the last word is the one completed.
check() {
    local fn=$1 expected=$2
    shift 2
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    "$fn"
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd' ')
    expected=$(printf '%s\n' $expected | sort | paste -sd' ')
    if [[ $got != "$expected" ]]; then
        echo "FAIL: '$*' completes to '$got', expected '$expected'"
        failures=$((failures + 1))
    fi
}

# shellcheck source=/dev/null
source "$dir/qubrix-cli" || exit 1
# shellcheck source=/dev/null
source "$dir/qubrix-operator" || exit 1
[[ $(complete -p qubrix-cli) == *"-F _qubrix_cli qubrix-cli"* ]] || { echo "FAIL: qubrix-cli not bound"; exit 1; }
[[ $(complete -p qubrix-operator) == *"-F _qubrix_operator qubrix-operator"* ]] ||
    { echo "FAIL: qubrix-operator not bound"; exit 1; }

check _qubrix_cli "start restart stop status connect disconnect buddy" qubrix-cli ""
check _qubrix_cli "buddy" qubrix-cli bu
check _qubrix_cli "start status stop" qubrix-cli st
check _qubrix_cli "list invite cancel accept reject delete" qubrix-cli buddy ""
check _qubrix_cli "accept" qubrix-cli buddy ac
check _qubrix_cli "list invite cancel accept reject delete" qubrix-cli -q buddy ""
check _qubrix_cli "buddy" qubrix-cli --verbose bu
check _qubrix_cli "--verbose --version" qubrix-cli --ver
check _qubrix_cli "" qubrix-cli buddy invite ""
check _qubrix_cli "" qubrix-cli start ""
check _qubrix_cli "" qubrix-cli buddy list ""
# A buddy operation's names come from the daemon's list, asked for with the
# program being completed.
PATH=$scratch/bin:$PATH check _qubrix_cli "carol dave,jr" qubrix-cli buddy accept ""
PATH=$scratch/bin:$PATH check _qubrix_cli "dave,jr" qubrix-cli buddy reject d
PATH=$scratch/bin:$PATH check _qubrix_cli "carol dave,jr" qubrix-cli -q buddy accept ""
PATH=$scratch/bin:$PATH check _qubrix_cli "frank" qubrix-cli buddy cancel ""
PATH=$scratch/bin:$PATH check _qubrix_cli "alice erin" qubrix-cli buddy delete ""
PATH=$scratch/bin:$PATH check _qubrix_cli "" qubrix-cli buddy invite ""
PATH=$scratch/bin:$PATH check _qubrix_cli "" qubrix-cli buddy accept carol ""
check _qubrix_cli "carol" "$scratch/bin/qubrix-cli" buddy accept ca
check _qubrix_cli "" "$scratch/nodaemon/qubrix-cli" buddy accept ""

check _qubrix_operator "init add-user certify news run remove-node status" qubrix-operator ""
check _qubrix_operator "remove-node run" qubrix-operator r
check _qubrix_operator "--dir --help" qubrix-operator --
check _qubrix_operator "op1 op2" qubrix-operator run --dir op
# A directory with a blank stays one word.
check_blank() {
    COMP_WORDS=(qubrix-operator run --dir my)
    COMP_CWORD=3
    COMPREPLY=()
    _qubrix_operator
    if [[ ${#COMPREPLY[@]} -ne 1 || ${COMPREPLY[0]} != "my net" ]]; then
        echo "FAIL: 'qubrix-operator run --dir my' completes to ${COMPREPLY[*]@Q}, expected 'my net'"
        failures=$((failures + 1))
    fi
}
check_blank
check _qubrix_operator "op1" qubrix-operator --dir op1
check _qubrix_operator "run" qubrix-operator --dir op1 ru
check _qubrix_operator "file journal" qubrix-operator run --log-target ""
check _qubrix_operator "journal" qubrix-operator run --dir op1 --log-target j
check _qubrix_operator "--log --log-level --log-files --log-target" qubrix-operator run --dir op1 --log
check _qubrix_operator "--auto-certify" qubrix-operator run --au
check _qubrix_operator "--days --dir" qubrix-operator certify ABC --d
check _qubrix_operator "op1.conn" qubrix-operator init --store-file op1.
check _qubrix_operator "--join" qubrix-operator init --jo
check _qubrix_operator "" qubrix-operator init --network ""
check _qubrix_operator "" qubrix-operator add-user ""

if ((failures > 0)); then
    echo "$failures completion(s) wrong"
    exit 1
fi
echo "all completions right"
