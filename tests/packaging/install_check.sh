#!/bin/bash
# Checks what `cmake --install` puts where: the binary and the compressed
# manual page, with prefix /usr into a DESTDIR (as dh_auto_install does for
# the Debian package) and with a local prefix. The package's other files
# come from debian/ and packaging/ (tools/check-package checks the .deb).
#   install_check.sh BUILD_DIR PACKAGING_DIR
set -u
build=$1
packaging=$2
fails=0
fail() { echo "FAIL: $*" >&2; fails=$((fails + 1)); }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Each case: the root searched, the DESTDIR ("" for none), the prefix.
cases=(
  "$work/pkg|$work/pkg|/usr"
  "$work/local||$work/local"
)
for c in "${cases[@]}"; do
  IFS='|' read -r root destdir prefix <<<"$c"
  if ! DESTDIR=$destdir cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
    cat "$work/install.log" >&2
    fail "cmake --install (DESTDIR '$destdir', prefix $prefix) failed"
    continue
  fi
  tree=$destdir$prefix

  # Exactly these files, with these modes.
  expected=$(printf '%s\n' "755 bin/vandrel" "644 share/man/man1/vandrel.1.gz")
  actual=$(cd "$root" && find . -type f -printf '%m %P\n' | sed "s| ${tree#"$root"/}/| |" | sort -k2)
  [ "$actual" = "$expected" ] ||
    fail "installed files under $root differ:"$'\n'"want:"$'\n'"$expected"$'\n'"got:"$'\n'"$actual"

  if [ -f "$tree/share/man/man1/vandrel.1.gz" ]; then
    gzip -dc "$tree/share/man/man1/vandrel.1.gz" | cmp -s - "$packaging/vandrel.1" ||
      fail "installed man page is not packaging/vandrel.1"
  fi
done

if [ "$fails" -ne 0 ]; then
  echo "install_check: $fails failure(s)" >&2
  exit 1
fi
echo "install_check: ${#cases[@]} layouts checked"
