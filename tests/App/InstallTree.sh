#!/usr/bin/env bash
# Installs a build into a temporary prefix and checks what a desktop reads from the tree: the
# program, its RAW decoder, its desktop entry, the icon the entry names and the file types it says it opens.
#
#   InstallTree.sh <cmake> <build folder> <system MIME folder>
set -u
cmake=$1
build=$2
system_mime=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

env -u DESTDIR "$cmake" --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 \
  || { cat "$prefix.log"; rm -f "$prefix.log"; fail "cmake --install did not succeed"; }
rm -f "$prefix.log"

program=$prefix/bin/ombrix-pro
[ -f "$program" ] && [ -x "$program" ] || fail "no executable bin/ombrix-pro"
decoder=$prefix/libexec/ombrix-raw-decoder
[ -f "$decoder" ] && [ -x "$decoder" ] || fail "no executable libexec/ombrix-raw-decoder"

# The installed program looks for its decoder in OMBRIX_RAW_DECODER, libexec and its own folder
# only: no installed file names the build tree's decoder, in bytes or as a Qt string (UTF-16).
build_decoder=$(cd "$build" && pwd)/ombrix-raw-decoder
utf16=$(printf '%s' "$build_decoder" | od -An -v -tx1 | tr -s ' \n' '  ' | sed 's/^ *//; s/ *$//; s/ /\\x00\\x/g')
utf16="\\x$utf16\\x00"
if LC_ALL=C grep -rlaF "$build_decoder" "$prefix" || LC_ALL=C grep -rlaP "$utf16" "$prefix"; then
  fail "the installed files above name the build tree's decoder $build_decoder"
fi

entry=$prefix/share/applications/ombrix-pro.desktop
[ -f "$entry" ] || fail "no desktop entry share/applications/ombrix-pro.desktop"
desktop-file-validate "$entry" || fail "desktop-file-validate refuses the desktop entry"
key() { sed -n "s/^$1=//p" "$entry"; }
exec_line=$(key Exec)
[ "${exec_line%% *}" = ombrix-pro ] || fail "Exec= starts \"${exec_line%% *}\", not the installed ombrix-pro"
case " $exec_line " in *" %F "*) ;; *) fail "Exec= does not pass the files (%F)" ;; esac

# The icon: named without a path or suffix, present as SVG and at several sizes of hicolor,
# each PNG as large as its folder says.
icon=$(key Icon)
[ -n "$icon" ] || fail "the desktop entry names no icon (Icon=)"
case "$icon" in */* | *.png | *.svg) fail "Icon=$icon is a path or a file name, not an icon name" ;; esac
hicolor=$prefix/share/icons/hicolor
[ -s "$hicolor/scalable/apps/$icon.svg" ] || fail "no scalable/apps/$icon.svg in hicolor"
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8 }'; }
for size in 16 24 32 48 64 128 256; do
  for folder in "${size}x${size}" "${size}x${size}@2"; do
    png=$hicolor/$folder/apps/$icon.png
    [ -f "$png" ] || fail "no $folder/apps/$icon.png in hicolor"
    scale=1
    [ "$folder" = "${size}x${size}@2" ] && scale=2
    expected=$((size * scale))x$((size * scale))
    [ "$(png_size "$png")" = "$expected" ] || fail "$folder/apps/$icon.png is $(png_size "$png"), not $expected"
  done
done

# The file types: our package declares the project type, and every suffix the program opens
# that a MIME type names is listed under that type's name.
mime=$prefix/share/mime
[ -f "$mime/packages/ombrix-pro.xml" ] || fail "no share/mime/packages/ombrix-pro.xml"
update-mime-database "$mime" >"$prefix/update.log" 2>&1 || { cat "$prefix/update.log"; fail "update-mime-database failed"; }
if grep -q "Failed to parse" "$prefix/update.log"; then
  cat "$prefix/update.log"
  fail "ombrix-pro.xml is not well-formed"
fi
types=";$(key MimeType)"
glob_type() { # the type of *.<suffix> in our package, else in the system's database
  local found
  found=$(grep -h -i ":\*\.$1$" "$mime/globs2" 2>/dev/null | head -n 1 | cut -d: -f2)
  [ -n "$found" ] || found=$(grep -h -i ":\*\.$1$" "$system_mime/globs2" 2>/dev/null | head -n 1 | cut -d: -f2)
  echo "$found"
}
while read -r suffix type; do
  [ "$(glob_type "$suffix")" = "$type" ] || fail "*.$suffix is \"$(glob_type "$suffix")\" in the MIME database, not $type"
  case "$types;" in *";$type;"*) ;; *) fail "MimeType= does not list $type (*.$suffix)" ;; esac
done <<'EOF'
obxx application/x-ombrix-project
hdr  image/vnd.radiance
exr  image/x-exr
jpg  image/jpeg
jpeg image/jpeg
png  image/png
tif  image/tiff
tiff image/tiff
arw  image/x-sony-arw
cr2  image/x-canon-cr2
cr3  image/x-canon-cr3
crw  image/x-canon-crw
dng  image/x-adobe-dng
mrw  image/x-minolta-mrw
nef  image/x-nikon-nef
nrw  image/x-nikon-nrw
orf  image/x-olympus-orf
pef  image/x-pentax-pef
raf  image/x-fuji-raf
raw  image/x-panasonic-rw
rw2  image/x-panasonic-rw2
sr2  image/x-sony-sr2
x3f  image/x-sigma-x3f
EOF

# Every type listed is known: to the system's database or to ours.
IFS=';' read -r -a listed <<<"$(key MimeType)"
for type in "${listed[@]}"; do
  [ -n "$type" ] || continue
  grep -qxF "$type" "$mime/types" "$system_mime/types" 2>/dev/null \
    || fail "MimeType= lists $type, which no MIME package declares"
done
echo "installed tree complete: $program, icon $icon, ${#listed[@]} types"
