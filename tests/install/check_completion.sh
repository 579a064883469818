#!/usr/bin/env bash
# Drives the bash completion the way bash does (COMP_WORDS split at '=' as
# COMP_WORDBREAKS splits them, COMP_CWORD, COMP_LINE, COMP_POINT) and checks
# COMPREPLY: command words, service names from a private manager running the
# sample services, argument words, intent keys, and silence when no manager answers.
# Then types lines into bash, zsh and fish themselves, each that is installed, with
# the completion loaded from the place the install puts it, the way a new shell
# loads it: bash and zsh on a pseudo-terminal (util-linux script), fish through
# `complete -C`.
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

# --- The shells themselves. The completion files where an install puts them,
# under a share directory that the shells are pointed at as they would be at
# /usr/share or /usr/local/share.
share=$scratch/share
mkdir -p "$share/bash-completion/completions" "$share/zsh/site-functions" \
    "$share/fish/vendor_completions.d"
ln -s "$src/completion/orvex" "$share/bash-completion/completions/orvex"
ln -s "$src/completion/_orvex" "$share/zsh/site-functions/_orvex"
ln -s "$src/completion/orvex.fish" "$share/fish/vendor_completions.d/orvex.fish"
socket=$ORVEX_SERVICE_MANAGER
shell_path=$tool_dir:/usr/local/bin:/usr/bin:/bin
tested=()

# A shell on a pseudo-terminal, fed through a fifo; what it prints collects in
# $scratch/pty.out. pty_start COMMAND...
pty_start() {
    rm -f "$scratch/pty.in" "$scratch/pty.out"
    mkfifo "$scratch/pty.in"
    : >"$scratch/pty.out"
    SHELL=/bin/sh script -qfe -c "$(printf '%q ' "$@")" "$scratch/pty.out" \
        <"$scratch/pty.in" >/dev/null 2>&1 &
    started_pids+=($!)
    exec {pty_fd}>"$scratch/pty.in"
    pty_count=0
}
pty_stop() {
    printf 'exit\n' >&"$pty_fd"
    exec {pty_fd}>&-
}
# pty_send KEYS EXEC: types KEYS, and with EXEC "line" turns the line as it then
# stands into the argument of an echo with a marker (Ctrl-A, then the echo) and
# runs it; with EXEC "cmd" runs KEYS and then the echo. Waits for the marker and
# sets $line to what followed it.
pty_send() {
    pty_count=$((pty_count + 1))
    local mark="R$pty_count-$pty_count:" tries
    if [[ $2 == line ]]; then
        printf '%s\001echo R%d-$((%d)): \n' "$1" $pty_count $pty_count >&"$pty_fd"
    else
        printf '%s\necho R%d-$((%d)):\n' "$1" $pty_count $pty_count >&"$pty_fd"
    fi
    for ((tries = 0; tries < 600; tries++)); do
        if line=$(tr -d '\r' <"$scratch/pty.out" | grep -m 1 "^$mark"); then
            line=${line#"$mark"}
            line=${line# }
            return 0
        fi
        sleep 0.05
    done
    fail "the shell did not finish [$1]: $(tr -d '\r' <"$scratch/pty.out" | tail -n 5)"
}

# complete_in SHELL LINE EXPECTED: SHELL inserts every completion of LINE into the
# line (or, for fish, lists them); EXPECTED is the sorted completions.
complete_in() {
    local shell=$1 typed=$2 expected=$3 got
    case $shell in
    fish)
        # A new fish with no configuration of its own: vendor completions are
        # found through XDG_DATA_DIRS, and only for commands on PATH.
        got=$(env -i HOME="$scratch" PATH="$shell_path" XDG_DATA_DIRS="$share" \
            ORVEX_COMPLETION_TIMEOUT=20 ${fish_manager:+ORVEX_SERVICE_MANAGER="$fish_manager"} \
            fish -c 'complete -C $argv[1]' "$typed" | cut -f 1 | sort | tr '\n' ' ')
        got=${got% }
        ;;
    bash | zsh)
        # insert-completions (M-*) in bash, the all-matches widget (^X*) in zsh.
        local insert_all=$'\e*'
        [[ $shell == zsh ]] && insert_all=$'\cx*'
        pty_send "$typed$insert_all" line
        # The line is the typed one with its last, partial word replaced by them
        # all; the echo shows it without quotes.
        local shown=${typed//\'/}
        got=$line
        if [[ $got != "${shown% }" ]]; then
            got=${got#"${shown% *} "}
            got=$(tr ' ' '\n' <<<"$got" | sort | tr '\n' ' ')
            got=${got% }
        else
            got=
        fi
        ;;
    esac
    expect_eq "$shell completion of [$typed]" "$expected" "$got"
}

# The cases every shell passes: the manager in the environment, or assigned on
# the line. After an intent key's '=' no space follows.
complete_cases() {
    local shell=$1
    complete_in "$shell" "orvex " "call check list"
    complete_in "$shell" "orvex call " "activity echo settings"
    complete_in "$shell" "orvex call echo 1 " "i32 intent null s16"
    complete_in "$shell" "orvex call echo 1 intent c" "categories= component="
    complete_in "$shell" "orvex call echo 1 intent action=open l" "launchFlags="
    if [[ $shell != bash ]]; then
        complete_in "$shell" "ORVEX_SERVICE_MANAGER=$socket orvex check " "activity echo settings"
        complete_in "$shell" "ORVEX_SERVICE_MANAGER='$socket' orvex call s" "settings"
    fi
    tested+=("$shell")
}

if ! command -v script >/dev/null 2>&1; then
    echo "script (util-linux) is not installed: bash and zsh are not driven on a terminal"
else
    # bash, with bash-completion loading the file on first use when it is
    # installed, else with the file sourced as ~/.bashrc would.
    loader="source $share/bash-completion/completions/orvex"
    [[ -f /usr/share/bash-completion/bash_completion ]] &&
        loader="source /usr/share/bash-completion/bash_completion"
    pty_start env -i TERM=dumb HOME="$scratch" PATH="$shell_path" XDG_DATA_DIRS="$share" \
        ORVEX_SERVICE_MANAGER="$socket" ORVEX_COMPLETION_TIMEOUT=20 bash --norc --noprofile -i
    pty_send "$loader; PS1='$ '" cmd
    complete_cases bash
    pty_send $'orvex call echo 1 intent la\tX' line
    expect_eq "bash: no space after an intent key" "orvex call echo 1 intent launchFlags=X" "$line"
    pty_stop

    # bash hides an assignment in front of the command from completion functions
    # (COMP_LINE and COMP_WORDS start at the command word), so there names come
    # from the shell's environment only. zsh shows the line; the manager is
    # assigned there in the cases above, not in the environment.
    if command -v zsh >/dev/null 2>&1; then
        pty_start env -i TERM=dumb HOME="$scratch" PATH="$shell_path" ORVEX_COMPLETION_TIMEOUT=20 \
            zsh -f -i
        pty_send "fpath=($share/zsh/site-functions \$fpath); autoload -Uz compinit; compinit -u -D; PS1='$ '" cmd
        pty_send "zle -C all-matches complete-word _generic; bindkey '^X*' all-matches; zstyle ':completion:all-matches::::' completer _all_matches _complete; zstyle ':completion:all-matches:*' insert true" cmd
        pty_send "export ORVEX_SERVICE_MANAGER=$socket" cmd
        complete_cases zsh
        pty_send $'orvex call echo 1 intent la\tX' line
        expect_eq "zsh: no space after an intent key" "orvex call echo 1 intent launchFlags=X" "$line"
        pty_send "unset ORVEX_SERVICE_MANAGER" cmd
        complete_in zsh "ORVEX_SERVICE_MANAGER=$socket orvex check " "activity echo settings"
        complete_in zsh "orvex check " ""
        pty_stop
    fi
fi
if command -v fish >/dev/null 2>&1; then
    fish_manager=$socket
    complete_cases fish
    # Without the manager in the environment: only the one assigned on the line.
    fish_manager=
    complete_in fish "orvex check " ""
    complete_in fish "ORVEX_SERVICE_MANAGER=$socket orvex check " "activity echo settings"
fi
echo "completion: ok (shells driven: ${tested[*]:-none})"
