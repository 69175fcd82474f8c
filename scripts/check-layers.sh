#!/usr/bin/env bash
# Checks that the library's folders include only downwards: sys (the system
# calls), then format (the folder's text), then journal (crash safety), then
# mailbox (the state and the operations). A file may include a header of its
# own folder or of one below it, never of one above; lists each include that
# breaks this, and fails then.
set -euo pipefail
cd "$(dirname "$0")/.."

layers=(sys format journal mailbox)
declare -A rank folderOf
for i in "${!layers[@]}"; do
    rank[${layers[$i]}]=$i
    for header in src/"${layers[$i]}"/*.h; do
        folderOf[$(basename "$header")]=${layers[$i]}
    done
done

broken=0
checked=0
for folder in "${layers[@]}"; do
    for file in src/"$folder"/*.cpp src/"$folder"/*.h; do
        checked=$((checked + 1))
        while read -r included; do
            target=${folderOf[$included]:-}
            if [[ -n $target && ${rank[$target]} -gt ${rank[$folder]} ]]; then
                echo "$file includes $included of src/$target, a layer above src/$folder"
                broken=1
            fi
        done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
    done
done
echo "layers: $checked files checked"
exit $broken
