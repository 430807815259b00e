#!/bin/bash
# Checks the installed systemd unit: systemd-analyze verify finds nothing to
# say about it, its sandboxing keeps the exposure score low, its command
# line uses only options that the installed program has (and never the
# token), and the example environment file sets the variables that the
# program and the unit read.
#   unit_check.sh BUILD_DIR
# Exit status: 0 pass, 1 fail, 77 skipped (systemd-analyze not installed).
set -u
build=$1
fails=0
fail() { echo "FAIL: $*" >&2; fails=$((fails + 1)); }

if ! command -v systemd-analyze >/dev/null; then
  echo "SKIP: systemd-analyze is not installed (Debian package systemd)" >&2
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A prefix inside the work dir, so that the unit names a binary that exists.
prefix=$work/p
if ! cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log" >&2
  echo "FAIL: cmake --install failed" >&2
  exit 1
fi
unit=$prefix/lib/systemd/system/vandrel.service
binary=$prefix/bin/vandrel
envfile=$prefix/share/doc/vandrel/examples/vandrel.env
for f in "$unit" "$binary" "$envfile"; do
  [ -f "$f" ] || { echo "FAIL: $f was not installed" >&2; exit 1; }
done

# verify exits 0 on unknown keys and bad values; its messages tell. The
# Documentation= page is looked up with man in the installed tree.
MANPATH=$prefix/share/man systemd-analyze verify "$unit" >"$work/verify" 2>&1
status=$?
if [ "$status" -ne 0 ] || grep -q vandrel "$work/verify"; then
  fail "systemd-analyze verify (status $status):"; cat "$work/verify" >&2
fi

# Exposure as systemd rates it, 0 (locked down) to 10; 1.0 at most (the
# threshold counts tenths).
if ! systemd-analyze security --offline=true --threshold=10 "$unit" >"$work/security" 2>&1; then
  fail "sandboxing too weak: $(grep 'Overall exposure' "$work/security")"
  grep '✗' "$work/security" >&2
fi

# The command line against the program's own usage listing.
env -u VANDREL_TELEGRAM_BOT_API_TOKEN -u VANDREL_TELEGRAM_CHAT_ID \
  "$binary" -h >/dev/null 2>"$work/usage"
grep -q '^usage: vandrel ' "$work/usage" || fail "'$binary -h' printed no usage text"
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
read -r -a words <<<"$exec_start"
[ "${words[0]}" = "$binary" ] || fail "ExecStart runs '${words[0]}', not $binary"
checked=0
for ((i = 1; i < ${#words[@]}; i++)); do
  w=${words[i]}
  case $w in
    -*) ;;
    *) continue ;;
  esac
  name=${w#-}; name=${name#-}; name=${name%%=*}
  kind=$(sed -n "s/^  -$name\( \(string\|duration\)\)\?\$/x\2/p" "$work/usage")
  if [ -z "$kind" ]; then
    fail "ExecStart uses -$name, which '$binary -h' does not list"
    continue
  fi
  checked=$((checked + 1))
  if [ "$kind" != x ] && [[ $w != *=* ]]; then
    next=${words[i + 1]:-}
    if [ -z "$next" ] || [[ $next == -* ]]; then
      fail "ExecStart gives -$name no value"
    fi
    i=$((i + 1))
  fi
done
[ "$checked" -gt 0 ] || fail "ExecStart uses no option at all: $exec_start"
grep -q -- '-api-token' <<<"$exec_start" &&
  fail "ExecStart puts the token on the command line, where every local user can read it"
# $NAME as a word of its own is split at whitespace; ${NAME} would give
# all addresses as one argument.
[ "${words[-1]}" = '$VANDREL_URLS' ] ||
  fail "ExecStart does not end in \$VANDREL_URLS (one argument per address): $exec_start"
# The service manager hears from the main process: readiness, status, and
# a watchdog it feeds.
for setting in Type=notify NotifyAccess=main 'WatchdogSec=[1-9]'; do
  grep -q "^$setting" "$unit" || fail "the unit lacks ${setting%%\[*}"
done
# Backstops: no core file (it could hold the token), bounded memory and tasks.
for setting in LimitCORE=0 'MemoryMax=[1-9]' 'TasksMax=[1-9]'; do
  grep -q "^$setting" "$unit" || fail "the unit lacks ${setting%%\[*}"
done
state=$(sed -n 's/^StateDirectory=//p' "$unit")
[ "$state" = vandrel ] || fail "StateDirectory is '$state', want vandrel"
[[ $exec_start == *"-state \${STATE_DIRECTORY}/"* ]] ||
  fail "the state file is not in the unit's state directory: $exec_start"

# The example environment file sets what the unit and the program read.
for var in VANDREL_URLS VANDREL_TELEGRAM_BOT_API_TOKEN VANDREL_TELEGRAM_CHAT_ID; do
  grep -q "^$var=" "$envfile" || fail "the example environment file does not set $var"
done
# The two credential names are the ones the program takes its defaults
# from: the chat id shows as the default in the listing, and each of them
# satisfies the start-up test (which runs before any download).
env -i VANDREL_TELEGRAM_CHAT_ID=probe-chat "$binary" -h 2>&1 >/dev/null |
  grep -q -- '(default "probe-chat")' ||
  fail "VANDREL_TELEGRAM_CHAT_ID does not become the default of -chat-id"
# Each case: the environment given, the line the program must refuse with.
credential_cases=(
  "VANDREL_TELEGRAM_CHAT_ID=c|Going to send messages to Telegram, but no API token was provided"
  "VANDREL_TELEGRAM_BOT_API_TOKEN=t|Going to send messages to Telegram, but no chat id was provided"
)
for c in "${credential_cases[@]}"; do
  IFS='|' read -r given want <<<"$c"
  env -i "$given" "$binary" -once -state "$work/sent.json" http://127.0.0.1:9/ >/dev/null 2>"$work/refused"
  status=$?
  if [ "$status" -ne 1 ] || ! grep -qxF "$want" "$work/refused"; then
    fail "with only $given: status $status, stderr '$(head -c 200 "$work/refused")', want status 1 and '$want'"
  fi
done

if [ "$fails" -ne 0 ]; then
  echo "unit_check: $fails failure(s)" >&2
  exit 1
fi
echo "unit_check: verify clean, $(grep -o 'Overall exposure level[^:]*: [0-9.]*' "$work/security"), $checked ExecStart options known"
