#!/bin/bash
# Checks what `cmake --install` puts where, for the package layout (prefix
# /usr into a DESTDIR, as cpack does) and for a local prefix.
#   install_check.sh BUILD_DIR PACKAGING_DIR
set -u
build=$1
packaging=$2
fails=0
fail() { echo "FAIL: $*" >&2; fails=$((fails + 1)); }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# install ROOT PREFIX: installs into ROOT, under DESTDIR when PREFIX is
# given, else with ROOT as the prefix. Prints the directory where the
# prefix's files land.
install_into() {
  local root=$1 prefix=$2 log=$work/install.log
  if [ -n "$prefix" ]; then
    DESTDIR=$root cmake --install "$build" --prefix "$prefix" >"$log" 2>&1
  else
    cmake --install "$build" --prefix "$root" >"$log" 2>&1
  fi || { cat "$log" >&2; return 1; }
}

# Each case: DESTDIR root, prefix ("" for none), the tree the files land in,
# the binary and environment file that the unit must name.
cases=(
  "$work/pkg|/usr|$work/pkg/usr|/usr/bin/vandrel|/etc/vandrel/vandrel.env"
  "$work/local||$work/local|$work/local/bin/vandrel|$work/local/etc/vandrel/vandrel.env"
)
for c in "${cases[@]}"; do
  IFS='|' read -r root prefix tree want_bin want_env <<<"$c"
  if ! install_into "$root" "$prefix"; then
    fail "cmake --install (root $root, prefix '${prefix:-none}') failed"
    continue
  fi

  # Exactly these files, with these modes.
  expected=$(printf '%s\n' \
    "755 bin/vandrel" \
    "644 lib/systemd/system/vandrel.service" \
    "600 share/doc/vandrel/examples/vandrel.env" \
    "644 share/man/man1/vandrel.1.gz")
  actual=$(cd "$root" && find . -type f -printf '%m %P\n' | sed "s| ${tree#"$root"/}/| |" | sort -k2)
  [ "$actual" = "$expected" ] ||
    fail "installed files under $root differ:"$'\n'"want:"$'\n'"$expected"$'\n'"got:"$'\n'"$actual"

  if [ -f "$tree/share/man/man1/vandrel.1.gz" ]; then
    gzip -dc "$tree/share/man/man1/vandrel.1.gz" | cmp -s - "$packaging/vandrel.1" ||
      fail "installed man page is not packaging/vandrel.1"
  fi
  if [ -f "$tree/share/doc/vandrel/examples/vandrel.env" ]; then
    cmp -s "$tree/share/doc/vandrel/examples/vandrel.env" "$packaging/vandrel.env.example" ||
      fail "installed environment example is not packaging/vandrel.env.example"
  fi

  unit=$tree/lib/systemd/system/vandrel.service
  [ -f "$unit" ] || continue
  grep -q '@[A-Z_]*@' "$unit" && fail "unit keeps an unsubstituted name: $(grep '@[A-Z_]*@' "$unit")"
  exec_bin=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$unit")
  env_file=$(sed -n 's/^EnvironmentFile=//p' "$unit")
  [ "$exec_bin" = "$want_bin" ] || fail "prefix '${prefix:-$root}': ExecStart runs '$exec_bin', want '$want_bin'"
  [ "$env_file" = "$want_env" ] || fail "prefix '${prefix:-$root}': EnvironmentFile is '$env_file', want '$want_env'"
done

if [ "$fails" -ne 0 ]; then
  echo "install_check: $fails failure(s)" >&2
  exit 1
fi
echo "install_check: ${#cases[@]} layouts checked"
