#!/usr/bin/env bash
# Checks the layering of src/ by reading the includes themselves.
#
# The build enforces the layers with an include root of links per folder
# (CMakeLists.txt, VOKAR_SEES_*). A host without symbolic links builds from
# src/ itself and would let an upward include through; this check reads every
# `#include "folder/..."` under src/ and refuses one that names a folder its
# own folder does not see. The layers are read from CMakeLists.txt, so the
# two never disagree.
#
#   tests/layering/check_includes.sh SOURCE_DIR
set -euo pipefail
root="${1:-.}"
declare -A sees=()
while read -r folder seen; do
  sees[$folder]=" $seen "
done < <(sed -n 's/^set(VOKAR_SEES_\([a-z_]*\) \([^)]*\))$/\1 \2/p' "$root/CMakeLists.txt")
((${#sees[@]})) || { echo "check_includes: no VOKAR_SEES_* layers in $root/CMakeLists.txt"; exit 1; }

faults=0
files=0
while IFS= read -r -d '' path; do
  rel=${path#"$root/src/"}
  folder=${rel%%/*}
  if [[ -z ${sees[$folder]+set} ]]; then
    echo "src/$rel: src/$folder is in no layer"; faults=$((faults + 1)); continue
  fi
  files=$((files + 1))
  while IFS=: read -r line named; do
    if [[ -n ${sees[$named]+set} && ${sees[$folder]} != *" $named "* ]]; then
      echo "src/$rel:$line: src/$folder includes $named/, which it does not see (${sees[$folder]:1:-1})"
      faults=$((faults + 1))
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z_]*/' "$path" |
           sed 's/^\([0-9]*\):[^"]*"\([a-z_]*\)\/.*/\1:\2/')
done < <(find "$root/src" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.in' \) -print0 | sort -z)

echo "check_includes: $files files, $faults layering faults"
((faults == 0))
