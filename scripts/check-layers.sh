#!/usr/bin/env bash
# Checks that every source folder includes only from itself and the folders it may use,
# and that user-interface folders include only the engine's public headers.
# Prints each offending line; exits non-zero when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

# folder: the folders it may include from besides itself
MAY_USE='
Core:
Imaging: Core
HDR-Engine: Core Imaging
Presets: Core Imaging HDR-Engine
Widgets: Core Imaging
Editor: Core Imaging HDR-Engine Presets Widgets
Panels: Core Imaging HDR-Engine Presets Widgets Editor
Dialogs: Core Imaging HDR-Engine Presets Widgets
App: Core Imaging HDR-Engine Presets Widgets Editor Panels Dialogs
'
# The engine headers a user-interface folder may include.
ENGINE_PUBLIC="HDRImage.h HDREngine.h Parameters.h PointHDR.h MaskPoint.h"
UI_FOLDERS="Widgets Editor Panels Dialogs App"

folders=$(awk -F: 'NF { print $1 }' <<<"$MAY_USE")
existing=()
for f in $folders; do [ -d "$f" ] && existing+=("$f"); done

grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<][^/">]+/' "${existing[@]}" \
    --include='*.h' --include='*.cpp' --include='*.hpp' |
  awk -v rules="$MAY_USE" -v public="$ENGINE_PUBLIC" -v ui="$UI_FOLDERS" '
    BEGIN {
      n = split(rules, lines, "\n")
      for (i = 1; i <= n; ++i) {
        if (lines[i] == "") continue
        split(lines[i], kv, ":"); folder = kv[1]; known[folder] = 1
        allowed[folder, folder] = 1
        m = split(kv[2], used, " ")
        for (j = 1; j <= m; ++j) allowed[folder, used[j]] = 1
      }
      m = split(public, p, " "); for (j = 1; j <= m; ++j) isPublic[p[j]] = 1
      m = split(ui, u, " "); for (j = 1; j <= m; ++j) isUi[u[j]] = 1
      bad = 0
    }
    {
      split($0, parts, ":"); file = parts[1]; folder = file; sub(/\/.*/, "", folder)
      text = $0; sub(/^[^:]*:[^:]*:/, "", text)
      target = text; sub(/^[^"<]*["<]/, "", target)
      header = target; sub(/[">].*$/, "", header); sub(/^[^\/]*\//, "", header)
      sub(/\/.*$/, "", target)
      if (!(target in known)) next
      if (!((folder, target) in allowed)) {
        print file ":" parts[2] ": " folder " may not include " target "/: " text; bad = 1
      } else if ((folder in isUi) && target == "HDR-Engine" && !(header in isPublic)) {
        print file ":" parts[2] ": " folder " may include only the engine public headers: " text; bad = 1
      }
    }
    END { exit bad }' || { echo "check-layers: includes cross the folder layers" >&2; exit 1; }
echo "check-layers: every folder includes only the folders below it"
