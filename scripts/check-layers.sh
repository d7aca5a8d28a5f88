#!/usr/bin/env bash
# Checks that every source folder includes only from the folders it may use, so that the
# arrows between the libraries point one way. Exits 1 and lists the offending lines.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A allowed=(
  [Core]="Core"
  [Imaging]="Core Imaging"
  [HDR-Engine]="Core Imaging HDR-Engine"
  [Presets]="Core Imaging HDR-Engine Presets"
  [Widgets]="Core Imaging Widgets"
  [Editor]="Core Imaging HDR-Engine Presets Widgets Editor"
  [Panels]="Core Imaging HDR-Engine Presets Widgets Editor Panels"
  [Dialogs]="Core Imaging HDR-Engine Presets Widgets Dialogs"
  [App]="Core Imaging HDR-Engine Presets Widgets Editor Panels Dialogs App"
)
folders="${!allowed[*]}"

status=0
for folder in $folders; do
  [ -d "$folder" ] || continue
  while IFS= read -r line; do
    file=${line%%:*}
    target=$(sed -E 's/.*#include +"([^/"]+)\/.*/\1/' <<<"${line#*:}")
    case " $folders " in *" $target "*) ;; *) continue ;; esac
    case " ${allowed[$folder]} " in
      *" $target "*) ;;
      *) echo "$file: $folder may not include from $target: ${line#*:}" >&2; status=1 ;;
    esac
  done < <(grep -rHE '^[[:space:]]*#[[:space:]]*include +"[^/"]+/' "$folder" --include='*.h' --include='*.cpp' || true)
done
exit $status
