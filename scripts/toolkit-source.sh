#!/usr/bin/env bash
# Puts the GUI toolkit's source, Dear ImGui 1.86 as Debian 12 ships it (source package
# imgui 1.86+ds-1, Debian's patches applied), in .cache/toolkit/ of this tree, where the
# build compiles it with 32-bit characters (cmake/toolkit.cmake). Called by
# scripts/install-deps.sh; quick and offline once done.
#
# The source is fetched once per user with Debian's own tools from Debian's archive: apt
# gets it through a sources list of its own in a temporary folder and checks it against
# the archive's signed index, so the machine's package sources and lists stay as they
# were. The fetched files are kept in ${XDG_CACHE_HOME:-~/.cache}/brevalt-orvisca/, so a
# fresh clone on the same machine unpacks them without the network; the .dsc, which holds
# the checksums of the rest, must match the one pinned here, so nothing else is built.
set -euo pipefail

package=imgui
version=1.86+ds-1
dsc=${package}_${version}.dsc
dsc_sha256=a8023a69501688316566ecd615fe98ecc53b11d305205a6636593f7066bdb7c3
archive="http://deb.debian.org/debian bookworm main"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg

here="$(cd "$(dirname "$0")/.." && pwd)"
target="$here/.cache/toolkit"
wanted="$package $version $dsc_sha256"
# Written last into an unpacked tree: the build takes no tree without it.
stamp_of() { echo "$1/.brevalt-source"; }

if [ -f "$(stamp_of "$target")" ] && [ "$(cat "$(stamp_of "$target")")" = "$wanted" ]; then exit 0; fi

cache="${XDG_CACHE_HOME:-$HOME/.cache}/brevalt-orvisca"
downloads="$cache/${package}_${version}"
mkdir -p "$here/.cache" "$cache"
work=$(mktemp -d "$here/.cache/toolkit-work.XXXXXX")
# apt's folders lie in the system's temporary folder, not in the tree: a tree under a
# private home (/root) is out of reach of the user apt downloads as.
apt=""
trap 'rm -rf "$work" "$apt"' EXIT

# One fetch and one unpack at a time, whichever clone runs this.
exec 9>"$cache/.lock"
flock 9

fetch() {
  echo "Fetching the source of Dear ImGui $version from Debian's archive (once)"
  apt=$(mktemp -d)
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/files"
  echo "deb-src [signed-by=$keyring] $archive" >"$apt/sources.list"
  local options=(-q -o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache")
  # As root, apt downloads as its own unprivileged user, who must reach the folders.
  if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then
    chmod 755 "$apt"
    chown -R _apt "$apt/lists" "$apt/cache" "$apt/files"
  fi
  if ! apt-get "${options[@]}" update --error-on=any >/dev/null ||
    ! (cd "$apt/files" && apt-get "${options[@]}" source --download-only "$package=$version" >/dev/null); then
    echo "toolkit-source: cannot fetch the source of $package $version from $archive" >&2
    exit 1
  fi
  if ! echo "$dsc_sha256  $apt/files/$dsc" | sha256sum --quiet -c - >/dev/null 2>&1; then
    echo "toolkit-source: $dsc from the archive is not the one pinned in $0" >&2
    exit 1
  fi
  rm -rf "$downloads.new" "$downloads"
  mkdir "$downloads.new"
  cp "$apt/files/${package}_"* "$downloads.new/"
  mv "$downloads.new" "$downloads"
}

# dpkg-source checks each file against the .dsc's checksums and applies Debian's patches.
# Without the uploaders' keyring it cannot check the .dsc's own signature, and says so:
# what vouches for the files is the archive's signed index they came through and the
# pinned checksum. Its words are shown only when it fails.
unpack() {
  rm -rf "$work/source"
  echo "$dsc_sha256  $downloads/$dsc" | sha256sum --quiet -c - >/dev/null 2>&1 &&
    dpkg-source --require-strong-checksums -x "$downloads/$dsc" "$work/source" >"$work/unpack.log" 2>&1
}

if ! unpack; then
  fetch
  if ! unpack; then
    cat "$work/unpack.log" >&2 2>/dev/null || true
    echo "toolkit-source: cannot unpack $downloads/$dsc" >&2
    exit 1
  fi
fi
echo "$wanted" >"$(stamp_of "$work/source")"
rm -rf "$target"
mv "$work/source" "$target"
