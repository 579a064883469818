#!/usr/bin/env bash
# Every code block that the service guide marks as verbatim ("<!-- verbatim: PATH -->"
# on the line before the fence) is byte for byte the file it names, so the guide
# shows exactly the code that the install test builds and runs; and no command in
# it runs servicemanager by a name that a non-root user's PATH does not find.
# Usage: check_guide_in_sync.sh SOURCE_DIR
source "$(dirname "$0")/lib.sh"
docs=$1/docs
guide=$docs/writing-a-service.md
[[ -f $guide ]] || fail "missing $guide"

checked=0
declare -A quoted=()
while IFS= read -r path; do
    quoted[$path]=1
    [[ -f $docs/$path ]] || fail "the guide quotes $path, which does not exist"
    # The lines between the fence after the marker and the closing fence.
    awk -v marker="<!-- verbatim: $path -->" '
        $0 == marker { found = 1; next }
        found == 1 && /^```/ { found = 2; next }
        found == 2 && /^```$/ { exit }
        found == 2 { print }
    ' "$guide" >"$scratch/quoted"
    if ! cmp -s "$scratch/quoted" "$docs/$path"; then
        diff -u "$docs/$path" "$scratch/quoted" >&2 || true
        fail "the guide's copy of $path differs from the file"
    fi
    checked=$((checked + 1))
done < <(sed -n 's/^<!-- verbatim: \(.*\) -->$/\1/p' "$guide")

# Commands a non-root user types run the daemon by its path: sbin directories
# are not on such a user's PATH.
if grep -nE '^(\$ )?servicemanager( |$)' "$guide"; then
    fail "the guide runs servicemanager by its bare name"
fi

# The guide quotes every file of its examples: each interface definition, source
# and build file.
while IFS= read -r file; do
    path=${file#"$docs/"}
    [[ -n ${quoted[$path]:-} ]] || fail "the guide does not quote $path"
done < <(find "$docs/examples" -type f | sort)
lines=$(wc -l <"$docs/examples/hello-service/hello_service.cpp")
((lines < 50)) || fail "the example service has $lines lines; the guide promises under 50"
echo "guide: ok ($checked blocks)"
