#!/usr/bin/env bash
# The man pages hold no control bytes, render without errors or warnings and
# document what the programs do:
# orvex(1) every exit status, command, argument word and completion's intent key;
# servicemanager(8) every option and default that `servicemanager --help` shows;
# demo-services(1) every service it serves; orvex-ifgen(1) every option of its
# usage and the build integration.
# Usage: check_man_pages.sh SOURCE_DIR MAN_DIR [SERVICEMANAGER]
# (MAN_DIR: the pages as the build filled them in, with the project's version)
source "$(dirname "$0")/lib.sh"
# Line lengths are counted in characters.
export LC_ALL=C.UTF-8
src=$1
man_dir=$2
servicemanager=${3:-}

pages=("$man_dir/orvex.1" "$man_dir/demo-services.1" "$man_dir/servicemanager.8" "$man_dir/orvex-services.7"
    "$man_dir/orvex-ifgen.1")
for page in "${pages[@]}"; do
    [[ -f $page ]] || fail "missing man page $page"
    name=$(basename "$page")
    grep -q '^\.TH .*"orvex [0-9][0-9.]*"' "$page" || fail "$name does not name the version in .TH"
    # No control bytes but tab and newline: a form feed typed where the font
    # escape \f was meant renders as stray characters.
    if LC_ALL=C grep -naP '[\x00-\x08\x0b-\x1f\x7f]' "$page" >"$scratch/$name.control"; then
        fail "$name holds control bytes: $(cat -v "$scratch/$name.control" | head -n 3)"
    fi
    # man -l runs the page through the same pipeline as an installed page.
    if ! MANWIDTH=80 man -l "$page" >"$scratch/$name.txt" 2>"$scratch/$name.err"; then
        fail "man -l $name failed: $(cat "$scratch/$name.err")"
    fi
    [[ ! -s $scratch/$name.err ]] || fail "man -l $name wrote to stderr: $(cat "$scratch/$name.err")"
    if ! groff -ww -man -Tutf8 "$page" >/dev/null 2>"$scratch/$name.groff"; then
        fail "groff $name failed: $(cat "$scratch/$name.groff")"
    fi
    [[ ! -s $scratch/$name.groff ]] || fail "groff -ww warns on $name: $(cat "$scratch/$name.groff")"
    # No rendered line is wider than the terminal width asked for.
    while IFS= read -r line; do
        ((${#line} <= 80)) || fail "$name renders a line past 80 columns: $line"
    done <"$scratch/$name.txt"
    for section in NAME SYNOPSIS DESCRIPTION "SEE ALSO"; do
        grep -q "^$section\$" "$scratch/$name.txt" || fail "$name has no $section section"
    done
    # A user's command ("$ ...") runs the daemon by its path: /usr/sbin is not on
    # a non-root user's PATH.
    if grep -qE '^ *\$ servicemanager' "$scratch/$name.txt"; then
        fail "$name shows a user running servicemanager by its bare name"
    fi
done

# Looks for WORD as a whole word in the rendered page NAME.
documents() {
    grep -qw -- "$2" "$scratch/$1.txt"
}

orvex=orvex.1
for section in OPTIONS COMMANDS "EXIT STATUS" ENVIRONMENT EXAMPLES; do
    grep -q "^$section\$" "$scratch/$orvex.txt" || fail "orvex.1 has no $section section"
done
# Each exit status is an entry of its own under EXIT STATUS.
exit_statuses=$(sed -n '/^EXIT STATUS$/,/^[A-Z]/p' "$scratch/$orvex.txt" |
    sed -n 's/^       \([0-9][0-9]*\) .*/\1/p' | tr '\n' ' ')
expect_eq "exit statuses documented in orvex.1" "0 10 20 30 40 " "$exit_statuses"
for word in list check call i32 s16 null intent ORVEX_SERVICE_MANAGER /run/orvex/servicemanager; do
    documents "$orvex" "$word" || fail "orvex.1 does not mention $word"
done
# The intent keys the completion offers are the ones the page documents.
keys=$(sed -n "s/.*compgen -W '\(action=[^']*\)'.*/\1/p" "$src/completion/orvex")
[[ -n $keys ]] || fail "no intent keys found in the completion script"
for key in $keys; do
    grep -qF -- "$key" "$scratch/$orvex.txt" || fail "orvex.1 does not document intent key $key"
done

sm=servicemanager.8
for word in SO_PEERCRED 0666 SIGINT SIGTERM LISTEN_FDS LISTEN_PID NOTIFY_SOCKET READY=1 root \
    /etc/orvex/servicemanager.policy "NAME POLICY"; do
    grep -qF -- "$word" "$scratch/$sm.txt" || fail "servicemanager.8 does not mention $word"
done
for section in OPTIONS SIGNALS FILES; do
    grep -q "^$section\$" "$scratch/$sm.txt" || fail "servicemanager.8 has no $section section"
done
if [[ -n $servicemanager ]]; then
    help=$("$servicemanager" --help) || fail "servicemanager --help failed"
    options=$(grep -o -- '--[a-z][a-z-]*' <<<"$help" | sort -u)
    [[ -n $options ]] || fail "servicemanager --help lists no options"
    for option in $options; do
        grep -qF -- "$option" "$scratch/$sm.txt" || fail "servicemanager.8 does not document $option"
    done
    # Every default in parentheses in --help is the one the page gives. A
    # description may go on over the next, deeper-indented lines of --help.
    joined=$(sed -E ':a;N;$!ba;s/\n {20,}/ /g' <<<"$help")
    defaults=0
    while read -r option value; do
        sed -n "/^       $option /,/^       -/p" "$scratch/$sm.txt" | tr '\n' ' ' | tr -s ' ' |
            grep -qF "(default $value)" ||
            fail "servicemanager.8 does not give the default $value for $option"
        defaults=$((defaults + 1))
    done < <(sed -n 's/^ *\(--[a-z-]*\) N .*(\([0-9][0-9]*\)).*/\1 \2/p' <<<"$joined")
    ((defaults > 0)) || fail "no defaults found in servicemanager --help"
fi

for word in echo settings activity --only ORVEX_SERVICE_MANAGER "EXIT STATUS"; do
    grep -qF -- "$word" "$scratch/demo-services.1.txt" || fail "demo-services.1 does not mention $word"
done

for word in --check --compatible -o -I --depfile --help orvex_add_interface pkg-config interface-definitions.md \
    "EXIT STATUS" DIAGNOSTICS; do
    grep -qF -- "$word" "$scratch/orvex-ifgen.1.txt" || fail "orvex-ifgen.1 does not mention $word"
done

svc=orvex-services.7
for word in LocalObject ServiceHost onCall addService STATUS_OK STATUS_UNKNOWN_CODE \
    STATUS_BAD_INTERFACE orvex::platform orvex-platform; do
    grep -qF -- "$word" "$scratch/$svc.txt" || fail "orvex-services.7 does not mention $word"
done
# Every status constant of the public header is documented, with its value.
while read -r constant value; do
    grep -qF -- "$constant ($value)" "$scratch/$svc.txt" ||
        fail "orvex-services.7 does not document $constant ($value)"
done < <(sed -n 's/^ *\(STATUS_[A-Z_]*\) = \(-[0-9][0-9]*\),.*/\1 \2/p' \
    "$src/platform/include/platform/status.h")
echo "man pages: ok"
