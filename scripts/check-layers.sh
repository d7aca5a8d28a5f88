#!/usr/bin/env bash
# Checks that every source folder includes only from itself and the folders it may use,
# and that user-interface folders include only the engine's public headers.
# Prints each offending line; exits non-zero when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A MAY_USE=(
  [Core]=""
  [Imaging]="Core"
  [HDR-Engine]="Core Imaging"
  [Presets]="Core Imaging HDR-Engine"
  [Widgets]="Core Imaging"
  [Editor]="Core Imaging HDR-Engine Presets Widgets"
  [Panels]="Core Imaging HDR-Engine Presets Widgets Editor"
  [Dialogs]="Core Imaging HDR-Engine Presets Widgets"
  [App]="Core Imaging HDR-Engine Presets Widgets Editor Panels Dialogs"
)
# The engine headers a user-interface folder may include.
ENGINE_PUBLIC="HDRImage.h HDREngine.h Parameters.h PointHDR.h MaskPoint.h"
UI_FOLDERS="Widgets Editor Panels Dialogs App"

bad=0
for folder in "${!MAY_USE[@]}"; do
  [ -d "$folder" ] || continue
  allowed=" $folder ${MAY_USE[$folder]} "
  while IFS= read -r line; do
    file=${line%%:*}
    rest=${line#*:}
    lineno=${rest%%:*}
    text=${rest#*:}
    target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]([^/">]+)\/.*$/\1/' <<<"$text")
    header=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*["<][^/">]+\/([^">]+)[">].*$/\1/' <<<"$text")
    [ -n "${MAY_USE[$target]+set}" ] || continue
    if [[ "$allowed" != *" $target "* ]]; then
      echo "$file:$lineno: $folder may not include $target/: $text"
      bad=1
    elif [[ " $UI_FOLDERS " == *" $folder "* && "$target" == "HDR-Engine" && " $ENGINE_PUBLIC " != *" $header "* ]]; then
      echo "$file:$lineno: $folder may include only the engine's public headers: $text"
      bad=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<][^/">]+/' "$folder" \
             --include='*.h' --include='*.cpp' --include='*.hpp' || true)
done

if [ "$bad" -ne 0 ]; then
  echo "check-layers: includes cross the folder layers" >&2
  exit 1
fi
echo "check-layers: every folder includes only the folders below it"
