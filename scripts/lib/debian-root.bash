# Sourced by scripts/check-packages and scripts/check-source-package, which run as root: a
# brand-new Debian 12 root (debootstrap --variant=minbase bookworm) from the mirror of the
# machine's apt sources, or $KELO_DEBIAN_MIRROR, removed again when the script exits.
#   debian_root_create NAME   makes it, with /proc, and sets root to its folder
#   in_root COMMAND...        runs COMMAND in it, with a clean environment
#   apt_in_root ARGS...       apt-get -y ARGS in it; its chatter is shown only when it fails
# The caller defines say and die.

# The machine's Debian entries: "URI SUITE" for bookworm and its updates and security suites,
# from the one-line and the deb822 sources.
debian_entries() {
  {
    cat /etc/apt/sources.list 2>/dev/null || true
    cat /etc/apt/sources.list.d/*.list 2>/dev/null || true
  } | awk '$1 == "deb" { i = 2; if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ } print $i, $(i + 1) }'
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk '
      function flush() {
        if (deb && uris != "") { n = split(uris, u, " "); m = split(suites, s, " ")
          for (i = 1; i <= n; i++) for (j = 1; j <= m; j++) print u[i], s[j] }
        deb = 0; uris = ""; suites = ""
      }
      /^[ \t]*$/ { flush(); next }
      tolower($1) == "types:" { for (i = 2; i <= NF; i++) if ($i == "deb") deb = 1 }
      tolower($1) == "uris:" { $1 = ""; uris = $0 }
      tolower($1) == "suites:" { $1 = ""; suites = $0 }
      END { flush() }
    ' "$f"
  done
}

_debian_root_cleanup() {
  umount "$root/proc" 2>/dev/null || true
  rm -rf --one-file-system "$root"
}

debian_root_create() {
  [ "$(id -u)" -eq 0 ] || die "run as root: debootstrap and chroot need it"
  if ! command -v debootstrap >/dev/null; then
    say "installing debootstrap"
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap
  fi
  local entries mirror
  entries=$(debian_entries | awk '$2 ~ /^bookworm(-updates|-security)?$/' | sort -u)
  mirror=${KELO_DEBIAN_MIRROR:-$(awk '$2 == "bookworm" { print $1; exit }' <<< "$entries")}
  [ -n "$mirror" ] || die "no bookworm entry in the machine's apt sources; set KELO_DEBIAN_MIRROR"

  root=$(mktemp -d "${TMPDIR:-/var/tmp}/kelo-$1.XXXXXX")
  # The root's / as every system's, which users other than root may read.
  chmod 755 "$root"
  trap _debian_root_cleanup EXIT
  say "debootstrap --variant=minbase bookworm from $mirror into $root"
  debootstrap --variant=minbase bookworm "$root" "$mirror" > "$root.log" 2>&1 ||
    { tail -20 "$root.log" >&2; rm -f "$root.log"; die "debootstrap failed"; }
  rm -f "$root.log"
  mount -t proc proc "$root/proc"
  if [ -z "${KELO_DEBIAN_MIRROR:-}" ] && [ -n "$entries" ]; then
    awk '{ print "deb", $1, $2, "main" }' <<< "$entries" > "$root/etc/apt/sources.list"
  else
    echo "deb $mirror bookworm main" > "$root/etc/apt/sources.list"
  fi
  apt_in_root update
}

in_root() {
  chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"
}

apt_in_root() {
  in_root apt-get -o APT::Sandbox::User=root -y -q "$@" > "$root/tmp/apt.log" 2>&1 ||
    { cat "$root/tmp/apt.log" >&2; die "apt-get $* failed in the new root"; }
}
