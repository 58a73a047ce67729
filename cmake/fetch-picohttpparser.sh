#!/usr/bin/env bash
# Fetches picohttpparser from Debian's h2o source package into DEST: the files of the
# package's deps/picohttpparser, and its picotest harness (used by the parser's own
# test.c) in DEST/picotest.
#
# The machine's apt configuration is left untouched: a private apt state folder gets
# deb-src entries derived from the machine's own deb entries, and only the source
# package is downloaded into it.
#
# Usage: fetch-picohttpparser.sh DEST [PACKAGE]
set -euo pipefail

dest=${1:?usage: fetch-picohttpparser.sh DEST [PACKAGE]}
package=${2:-h2o}
sources_list=${APT_SOURCES_LIST:-/etc/apt/sources.list}
sources_parts=${APT_SOURCES_PARTS:-/etc/apt/sources.list.d}

work=$(mktemp -d "${TMPDIR:-/tmp}/kelo-phr-fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/etc/sources.list.d" "$work/state/lists/partial" "$work/cache/archives/partial" "$work/src"

# One-line format: "deb [options] uri suite components" becomes the same line with deb-src.
one_line_to_src() {
  awk '$1 == "deb" { $1 = "deb-src"; print }' "$1"
}

# deb822 format: in each stanza whose Types include deb, Types becomes deb-src; stanzas
# marked "Enabled: no" are dropped.
deb822_to_src() {
  awk '
    function flush() {
      if (has_deb && !disabled && body != "") printf "%s\n", body
      body = ""; has_deb = 0; disabled = 0
    }
    /^[ \t]*$/ { flush(); next }
    /^#/ { next }
    tolower($1) == "types:" {
      for (i = 2; i <= NF; i++) if ($i == "deb") has_deb = 1
      body = body "Types: deb-src\n"; next
    }
    tolower($1) == "enabled:" && tolower($2) == "no" { disabled = 1 }
    { body = body $0 "\n" }
    END { flush() }
  ' "$1"
}

found=0
if [ -f "$sources_list" ]; then
  one_line_to_src "$sources_list" > "$work/etc/sources.list"
  [ -s "$work/etc/sources.list" ] && found=1
fi
: >> "$work/etc/sources.list"
shopt -s nullglob
for f in "$sources_parts"/*.list; do
  out="$work/etc/sources.list.d/$(basename "$f")"
  one_line_to_src "$f" > "$out"
  [ -s "$out" ] && found=1 || rm -f "$out"
done
for f in "$sources_parts"/*.sources; do
  out="$work/etc/sources.list.d/$(basename "$f")"
  deb822_to_src "$f" > "$out"
  [ -s "$out" ] && found=1 || rm -f "$out"
done
if [ "$found" = 0 ]; then
  echo "fetch-picohttpparser: no deb entries in $sources_list or $sources_parts to derive deb-src entries from" >&2
  exit 1
fi

# Says why the fetch failed, in the last line CMake shows, and stops.
fail() {
  echo "fetch-picohttpparser: $*" >&2
  exit 1
}

apt_opts=(
  -o "Dir::Etc::SourceList=$work/etc/sources.list"
  -o "Dir::Etc::SourceParts=$work/etc/sources.list.d"
  -o "Dir::State=$work/state"
  -o "Dir::State::status=/var/lib/dpkg/status"
  -o "Dir::Cache=$work/cache"
  -o "APT::Get::List-Cleanup=false"
  -o "Debug::NoLocking=true"
  -o "APT::Sandbox::User=root"
  -o "Acquire::Retries=0"
  -o "Acquire::http::Timeout=30"
  -o "Acquire::https::Timeout=30"
)
# Offline, apt-get update only warns, and apt-get source then asks for deb-src entries,
# which would mislead: with no source list downloaded, that is what is reported. (Lists of
# other repositories of the machine may fail without harm, so update's warnings are shown
# but do not stop the fetch by themselves.)
apt-get "${apt_opts[@]}" -qq update >&2 || true
if ! (cd "$work/src" && apt-get "${apt_opts[@]}" -qq source --download-only "$package" \
        > "$work/source.log" 2>&1); then
  sources_lists=( "$work"/state/lists/*_Sources* )
  if [ ${#sources_lists[@]} -eq 0 ]; then
    fail "could not download any source package list for the deb-src entries derived from" \
      "the machine's deb entries (offline, or the mirror unreachable?)"
  fi
  cat "$work/source.log" >&2
  fail "apt-get could not download the source package $package"
fi
cat "$work/source.log" >&2

# The parser is taken from the upstream tarball as it stands: Debian's own patches to it
# touch only version-control comments, and the checksums the build verifies are those of
# the upstream files.
orig=( "$work/src/${package}"_*.orig.tar.* )
[ ${#orig[@]} -gt 0 ] || fail "apt-get downloaded no upstream tarball of $package"
tree="$work/tree"
mkdir -p "$tree"
tar -xf "${orig[0]}" -C "$tree" --strip-components=1 --wildcards \
    '*/deps/picohttpparser/*' '*/deps/picotest/*' >&2 || true

src="$tree/deps/picohttpparser"
if [ ! -f "$src/picohttpparser.c" ] || [ ! -f "$src/picohttpparser.h" ]; then
  fail "$package has no deps/picohttpparser"
fi
mkdir -p "$dest.tmp"
cp -R "$src/." "$dest.tmp/"
# The parser's own tests use the picotest harness, which h2o keeps beside it.
if [ -d "$tree/deps/picotest" ]; then
  mkdir -p "$dest.tmp/picotest"
  cp -R "$tree/deps/picotest/." "$dest.tmp/picotest/"
fi
rm -rf "$dest"
mkdir -p "$(dirname "$dest")"
mv "$dest.tmp" "$dest"
echo "fetch-picohttpparser: picohttpparser of $(basename "${orig[0]}") in $dest" >&2
