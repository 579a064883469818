#!/usr/bin/env bash
# Each layer of the runtime includes only its own and those below it.
#
# The layers are the rows of the table in docs/architecture.md, lowest first; each
# names its files in backquotes: a file of platform/src/ by its name (`a.{h,cpp}`
# for both), a public header as it is included (`platform/ipc.h`), or a whole
# directory (`tool/`). Fails on a file of the product that the table leaves out,
# and on an include that goes up a layer.
set -euo pipefail
root=${1:?usage: check_layers.sh SOURCE_DIR}
cd "$root"

declare -A layer_of  # path -> layer number
declare -a layer_name
n=0
while IFS= read -r row; do
    name=$(cut -d'|' -f2 <<<"$row" | sed 's/^ *//; s/ *$//')
    layer_name[n]=$name
    for entry in $(cut -d'|' -f3 <<<"$row" | grep -o '`[^`]*`' | tr -d '`'); do
        for path in $(eval echo "$entry"); do  # a.{h,cpp} -> a.h a.cpp
            case $path in
                */) for file in "$path"*.h "$path"*.cpp; do [[ -e $file ]] && layer_of[$file]=$n || true; done ;;
                platform/*) layer_of[platform/include/$path]=$n ;;
                *) layer_of[platform/src/$path]=$n ;;
            esac
        done
    done
    n=$((n + 1))
done < <(sed -n '/^## Layers/,/^## /p' docs/architecture.md | grep '^| [a-z]' | grep -v '^| layer |')

failures=0
fail() { echo "check_layers: $*" >&2; failures=$((failures + 1)); }

# The file an include names, seen from the file at $1.
resolve() {
    local dir=${1%/*} name=$2
    for candidate in "$dir/$name" "platform/src/$name" "platform/include/$name"; do
        if [[ -e $candidate ]]; then
            echo "$candidate"
            return
        fi
    done
}

for file in platform/src/*.{h,cpp} platform/include/platform/*.h platform/servicemanager/*.{h,cpp} \
    tool/*.{h,cpp} examples/*.{h,cpp}; do
    [[ -n ${layer_of[$file]+x} ]] || { fail "$file is in no layer of docs/architecture.md"; continue; }
    mine=${layer_of[$file]}
    for name in $(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file"); do
        target=$(resolve "$file" "$name")
        [[ -n $target && -n ${layer_of[$target]+x} ]] || continue  # reported as a file of its own
        theirs=${layer_of[$target]}
        ((theirs <= mine)) ||
            fail "$file (${layer_name[mine]}) includes $name (${layer_name[theirs]}), a layer above"
    done
done
echo "check_layers: ${#layer_of[@]} files in ${n} layers, ${failures} failures"
((failures == 0))
