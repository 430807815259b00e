#!/bin/bash
# Runs the package's maintainer scripts as dpkg would for a chrootless
# operation on another root (DPKG_ROOT): the purge must remove the state
# and configuration under that root, and the removal must not try to stop a
# service of the running system.
#   maintainer_scripts_check.sh SOURCE_DIR
set -u
source_dir=$1
fails=0
fail() { echo "FAIL: $*" >&2; fails=$((fails + 1)); }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
# What a purge leaves under the root it works on.
paths=(etc/vandrel var/lib/vandrel var/lib/private/vandrel)
for p in "${paths[@]}"; do
  mkdir -p "$root/$p"
  echo kept >"$root/$p/file"
done

if ! DPKG_ROOT=$root sh "$source_dir/debian/vandrel.postrm" purge >"$work/postrm.log" 2>&1; then
  cat "$work/postrm.log" >&2
  fail "postrm purge with DPKG_ROOT failed"
fi
for p in "${paths[@]}"; do
  [ ! -e "$root/$p" ] || fail "postrm purge with DPKG_ROOT left $root/$p"
done

# Any other action leaves everything in place.
mkdir -p "$root/etc/vandrel" && echo kept >"$root/etc/vandrel/file"
DPKG_ROOT=$root sh "$source_dir/debian/vandrel.postrm" remove >/dev/null 2>&1 ||
  fail "postrm remove failed"
[ -f "$root/etc/vandrel/file" ] || fail "postrm remove removed the configuration"

# prerm remove under DPKG_ROOT: deb-systemd-invoke must not be called. A
# stand-in first on PATH records any call.
mkdir "$work/bin"
printf '#!/bin/sh\necho "$@" >>%q\n' "$work/invoked" >"$work/bin/deb-systemd-invoke"
chmod +x "$work/bin/deb-systemd-invoke"
DPKG_ROOT=$root PATH=$work/bin:$PATH sh "$source_dir/debian/vandrel.prerm" remove >/dev/null 2>&1 ||
  fail "prerm remove with DPKG_ROOT failed"
[ ! -e "$work/invoked" ] || fail "prerm remove with DPKG_ROOT called deb-systemd-invoke: $(cat "$work/invoked")"

if [ "$fails" -gt 0 ]; then
  echo "$fails failed" >&2
  exit 1
fi
echo "maintainer scripts: purge and removal under DPKG_ROOT keep to that root"
