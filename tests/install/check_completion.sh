#!/usr/bin/env bash
# Drives the bash completion the way bash does (COMP_WORDS split at '=' as
# COMP_WORDBREAKS splits them, COMP_CWORD, COMP_LINE, COMP_POINT) and checks
# COMPREPLY: command words, service names from a private manager running the
# sample services, argument words, intent keys, and silence when no manager answers.
# Usage: check_completion.sh SOURCE_DIR ORVEX SERVICEMANAGER DEMO_SERVICES
source "$(dirname "$0")/lib.sh"
src=$1 orvex=$2 servicemanager=$3 demo_services=$4

# Runs in a plain bash: no bash-completion package, only the script itself.
source "$src/completion/orvex"
complete -p orvex | grep -q -- '-F _orvex' || fail "orvex is not registered with complete -F"

# A loaded machine (a sanitizer build under a parallel test run) may need more
# than the one second an interactive user gets.
export ORVEX_COMPLETION_TIMEOUT=20

# compopt only works inside a real completion; record what the script asks of it.
compopt() { nospace="$*"; }

# complete_words LINE WORD... : the words are COMP_WORDS as bash splits LINE, the
# cursor at the end of LINE (and so in the last word).
complete_words() {
    COMP_LINE=$1
    COMP_POINT=${#COMP_LINE}
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    nospace=
    COMPREPLY=()
    _orvex
    reply="${COMPREPLY[*]}"
}

# expect_reply LINE EXPECTED WORD... : EXPECTED is COMPREPLY sorted, space-separated.
expect_reply() {
    local line=$1 expected=$2
    shift 2
    complete_words "$line" "$@"
    local sorted
    sorted=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | tr '\n' ' ')
    expect_eq "completion of [$line]" "$expected" "${sorted% }"
}

# Without a manager: words that need none still complete, service names are
# silently absent (nothing on stderr, which bash would print over the prompt).
export ORVEX_SERVICE_MANAGER=$scratch/nobody-listens.sock
expect_reply "orvex " "call check list" orvex ""
expect_reply "orvex c" "call check" orvex c
expect_reply "orvex -" "-? -h" orvex -
expect_reply "orvex -h ch" "check" orvex -h ch
complete_words "orvex check " orvex check "" 2>"$scratch/stderr"
expect_eq "service names without a manager" "" "$reply"
[[ ! -s $scratch/stderr ]] || fail "completion wrote to stderr without a manager: $(cat "$scratch/stderr")"

# The service names come from the program being completed (COMP_WORDS[0]).
tool_dir=$(dirname "$orvex")
start_manager "$servicemanager" "$orvex"
start_host "$demo_services"
wait_until bash -c '[[ $("$1" list | head -n 1) == "Found 3 services:" ]]' _ "$orvex"

expect_reply "$orvex check " "activity echo settings" "$orvex" check ""
expect_reply "$orvex call " "activity echo settings" "$orvex" call ""
expect_reply "$orvex call e" "echo" "$orvex" call e
expect_reply "$orvex call x" "" "$orvex" call x
# Through PATH, as a user types it.
PATH=$tool_dir:$PATH expect_reply "orvex check s" "settings" orvex check s
# The call code takes nothing; after it, the argument words.
expect_reply "orvex call echo " "" orvex call echo ""
expect_reply "orvex call echo 1 " "i32 intent null s16" orvex call echo 1 ""
expect_reply "orvex call echo 1 n" "null" orvex call echo 1 n
# An operand of i32/s16 is the user's own, then argument words again; "-1" is an
# operand, not an option.
expect_reply "orvex call echo 1 i32 " "" orvex call echo 1 i32 ""
expect_reply "orvex call echo 1 i32 -1 s" "s16" orvex call echo 1 i32 -1 s
expect_reply "orvex call echo 1 s16 'a b' i" "i32 intent" orvex call echo 1 s16 "'a b'" i
# Options before the command word are skipped.
expect_reply "orvex -h call echo 1 " "i32 intent null s16" orvex -h call echo 1 ""

# After "intent": the keys, with no space after the '='.
keys="action= categories= component= data= launchFlags= type="
expect_reply "orvex call echo 1 intent " "$keys" orvex call echo 1 intent ""
expect_eq "compopt after intent" "-o nospace" "$nospace"
expect_reply "orvex call echo 1 intent c" "categories= component=" orvex call echo 1 intent c
# Bash splits "action=open" into three words; the keys still follow it.
expect_reply "orvex call echo 1 intent action=open l" "launchFlags=" \
    orvex call echo 1 intent action = open l
# ... and the same when COMP_WORDBREAKS holds no '=' and the word stays whole.
expect_reply "orvex call echo 1 intent action=open l" "launchFlags=" \
    orvex call echo 1 intent action=open l
# A value after '=' is not completed.
expect_reply "orvex call echo 1 intent action=" "" orvex call echo 1 intent action =
expect_reply "orvex call echo 1 intent data=x" "" orvex call echo 1 intent data = x
# Every word after intent is a key=value word, so "i32" there is one too.
expect_reply "orvex call echo 1 intent i32 " "$keys" orvex call echo 1 intent i32 ""
# A word with no key (only '=') ends the record: argument words again.
expect_reply "orvex call echo 1 intent type=a = " "i32 intent null s16" \
    orvex call echo 1 intent type = a = ""
# check takes one name; list takes nothing.
expect_reply "orvex check echo " "" orvex check echo ""
expect_reply "orvex list " "" orvex list ""
echo "completion: ok"
