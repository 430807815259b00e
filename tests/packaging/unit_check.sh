#!/bin/bash
# Checks the systemd unit debian/vandrel.service with the program built
# beside it: systemd-analyze verify finds nothing to say about it, its
# sandboxing keeps the exposure score low, its command line uses only
# options that the program has (and never the token), the paths it names
# are those debian/vandrel.install puts the files at, its credential's
# default means "no token" to the program, and its settings check
# (packaging/check-settings) lets a start through exactly when the settings
# the program needs are there, else says in one line what is missing.
#   unit_check.sh BINARY SOURCE_DIR
# Exit status: 0 pass, 1 fail, 77 skipped (systemd-analyze not installed).
set -u
binary=$1
src=$2
fails=0
fail() { echo "FAIL: $*" >&2; fails=$((fails + 1)); }

if ! command -v systemd-analyze >/dev/null; then
  echo "SKIP: systemd-analyze is not installed (Debian package systemd)" >&2
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

unit=$src/debian/vandrel.service
check=$src/packaging/check-settings
envfile=$src/packaging/vandrel.env
install=$src/debian/vandrel.install
for f in "$unit" "$check" "$envfile" "$install" "$binary"; do
  [ -f "$f" ] || { echo "FAIL: $f does not exist" >&2; exit 1; }
done

# The paths the unit names: where the package puts the files.
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
read -r -a words <<<"$exec_start"
[ "${words[0]}" = /usr/bin/vandrel ] || fail "ExecStart runs '${words[0]}', not /usr/bin/vandrel"
condition=$(sed -n 's/^ExecCondition=//p' "$unit")
# "+": the check runs as root, so that it can read the token file, root's
# alone, by the rule the watcher reads the credential with.
[ "${condition:0:1}" = + ] || fail "ExecCondition '$condition' does not run as root (+): it could not read the token file"
condition=${condition#+}
env_setting=$(sed -n 's/^EnvironmentFile=//p' "$unit")
condition_dir=${condition#/}
grep -qx "packaging/check-settings ${condition_dir%/*}/" "$install" &&
  [ "${condition##*/}" = check-settings ] ||
  fail "ExecCondition runs '$condition', which debian/vandrel.install does not install"
grep -qx "packaging/vandrel.env etc/vandrel/" "$install" ||
  fail "debian/vandrel.install does not install packaging/vandrel.env in /etc/vandrel"
[ "$env_setting" = -/etc/vandrel/vandrel.env ] ||
  fail "EnvironmentFile is '$env_setting', want -/etc/vandrel/vandrel.env (a missing file is reported by the check)"
grep -q '^env_file=/etc/vandrel/vandrel.env$' "$check" || fail "check-settings names another environment file"

# verify, on a copy that runs the files of this tree; it exits 0 on
# unknown keys and bad values, its messages tell. The Documentation= page
# is looked up with man in a directory of its own.
sed "s|/usr/bin/vandrel|$binary|; s|^ExecCondition=.*|ExecCondition=$check|" "$unit" >"$work/vandrel.service"
mkdir -p "$work/man/man1"
cp "$src/packaging/vandrel.1" "$work/man/man1/"
MANPATH=$work/man systemd-analyze verify "$work/vandrel.service" >"$work/verify" 2>&1
status=$?
if [ "$status" -ne 0 ] || [ -s "$work/verify" ]; then
  fail "systemd-analyze verify (status $status):"; cat "$work/verify" >&2
fi

# Exposure as systemd rates it, 0 (locked down) to 10; 1.0 at most (the
# threshold counts tenths).
if ! systemd-analyze security --offline=true --threshold=10 "$work/vandrel.service" >"$work/security" 2>&1; then
  fail "sandboxing too weak: $(grep 'Overall exposure' "$work/security")"
  grep '✗' "$work/security" >&2
fi

# The command line against the program's own usage listing.
env -u VANDREL_TELEGRAM_BOT_API_TOKEN -u VANDREL_TELEGRAM_CHAT_ID \
  "$binary" -h >/dev/null 2>"$work/usage"
grep -q '^usage: vandrel ' "$work/usage" || fail "'$binary -h' printed no usage text"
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
# $NAME as a word of its own is split at whitespace (${NAME} would give all
# addresses as one argument); the options come before the addresses.
[ "${words[*]: -2}" = '$VANDREL_OPTS $VANDREL_URLS' ] ||
  fail "ExecStart does not end in \$VANDREL_OPTS \$VANDREL_URLS: $exec_start"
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

# The credential: loaded from the root-only file, with a default of the
# same name so that a missing file does not fail the start; the program
# takes the default as no token, and the file's content as the token.
cred=telegram-bot-api-token
load=$(sed -n "s/^LoadCredential=$cred://p" "$unit")
default=$(sed -n "s/^SetCredential=$cred://p" "$unit")
[ "$load" = /etc/vandrel/$cred ] || fail "the unit does not load the credential $cred from /etc/vandrel/$cred"
[ -n "$default" ] || fail "the unit gives the credential $cred no default (SetCredential=)"
mkdir -p "$work/creds"
# credential_run CONTENT: the program's stderr, run once with only the chat
# id and the credential CONTENT (printf %b, as systemd unescapes it).
credential_run() {
  printf '%b' "$1" >"$work/creds/$cred"
  rm -f "$work/sent.json"*
  env -i VANDREL_TELEGRAM_CHAT_ID=c CREDENTIALS_DIRECTORY="$work/creds" \
    "$binary" -once -state "$work/sent.json" http://127.0.0.1:9/ 2>&1 >/dev/null
}
no_token="Going to send messages to Telegram, but no API token was provided"
credential_run "$default" | grep -qxF "$no_token" ||
  fail "the program does not take the unit's default credential ('$default') as no token"
credential_run '123:tok\n' | grep -qF "$no_token" &&
  fail "the program does not take its token from the credential $cred"

# The request headers' credential: loaded the same way from the root-only
# file, with a default that the program takes as no headers (the start goes
# on), while a line it refuses stops the start with status 2.
hcred=request-headers
load=$(sed -n "s/^LoadCredential=$hcred://p" "$unit")
hdefault=$(sed -n "s/^SetCredential=$hcred://p" "$unit")
[ "$load" = /etc/vandrel/$hcred ] || fail "the unit does not load the credential $hcred from /etc/vandrel/$hcred"
[ -n "$hdefault" ] || fail "the unit gives the credential $hcred no default (SetCredential=)"
# headers_run CONTENT: the program's stderr and status, a dry run of one
# cycle with the credential CONTENT (printf %b, as systemd unescapes it).
headers_run() {
  printf '%b' "$1" >"$work/creds/$hcred"
  rm -f "$work/sent.json"*
  env -i CREDENTIALS_DIRECTORY="$work/creds" \
    "$binary" -dry-run -once -state "$work/sent.json" http://127.0.0.1:9/ 2>&1 >/dev/null
  echo "status $?"
}
got=$(headers_run "$hdefault")
[ "$(tail -n 1 <<<"$got")" = "status 0" ] && ! grep -q "$hcred" <<<"$got" ||
  fail "the program does not take the unit's default credential $hcred ('$hdefault') as no headers: '$got'"
got=$(headers_run 'Cookie: sid=secret\nHost: x\n')
want="credential $hcred, line 2: header \"Host\" cannot be given: the client sets it itself"$'\n'"status 2"
[ "$got" = "$want" ] || fail "the program's refusal of the credential $hcred: said '$got', want '$want'"
rm -f "$work/creds/$hcred"

# The example environment file sets what the unit and the program read.
for var in VANDREL_URLS VANDREL_SITE_BASE VANDREL_TELEGRAM_CHAT_ID VANDREL_OPTS; do
  grep -q "^$var=" "$envfile" || fail "the environment file does not set $var"
done
grep -q "^# *VANDREL_TELEGRAM_BOT_API_TOKEN=" "$envfile" ||
  fail "the environment file does not show VANDREL_TELEGRAM_BOT_API_TOKEN"
grep -q "^# *VANDREL_PING_URL=" "$envfile" ||
  fail "the environment file does not show VANDREL_PING_URL"
# The ping address holds a key: it becomes the default of -ping, which the
# listing never shows.
if env -i VANDREL_PING_URL=https://hc.test/probe-key "$binary" -h 2>&1 >/dev/null |
  grep -q probe-key; then
  fail "the usage text shows the value of VANDREL_PING_URL"
fi
# The two names are the ones the program takes its defaults from: the chat
# id shows as the default in the listing, and each of them satisfies the
# start-up test (which runs before any download).
env -i VANDREL_TELEGRAM_CHAT_ID=probe-chat "$binary" -h 2>&1 >/dev/null |
  grep -q -- '(default "probe-chat")' ||
  fail "VANDREL_TELEGRAM_CHAT_ID does not become the default of -chat-id"
# Each case: the environment given, the line the program must refuse with.
credential_cases=(
  "VANDREL_TELEGRAM_CHAT_ID=c|$no_token"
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

# The settings check, with /etc/vandrel moved into the work dir. Each case:
# what it is, the environment file's content ("-": no file), a token file
# (or ""), the credential's content (or "": no CREDENTIALS_DIRECTORY), the
# status and the journal line wanted (none when it lets the start through).
# Token files are made root's alone, as the admin makes them (mode 0600).
umask 077
etc=$work/etc
sed "s|/etc/vandrel|$etc|g" "$check" >"$work/check"
chmod +x "$work/check"
in_env="is empty in $etc/vandrel.env"
no_token_line="no bot token: $etc/$cred is missing or empty and so is VANDREL_TELEGRAM_BOT_API_TOKEN in $etc/vandrel.env"
no_site_line="VANDREL_SITE_BASE (the listing site's address) $in_env"
site="VANDREL_SITE_BASE=https://listings.example"
full="VANDREL_URLS='http://a/ http://b/'"$'\n'"$site"$'\n'"VANDREL_TELEGRAM_CHAT_ID=-100"
no_site="VANDREL_URLS=http://a/"$'\n'"VANDREL_TELEGRAM_CHAT_ID=-100"
check_cases=(
  "the file as shipped|$(cat "$envfile")|||1|<3>Not starting: VANDREL_URLS (the listing addresses) $in_env; $no_site_line; VANDREL_TELEGRAM_CHAT_ID $in_env; $no_token_line"
  "token in the file|$full"$'\n'"VANDREL_TELEGRAM_BOT_API_TOKEN=1:t|||0|"
  "token file|$full|1:t||0|"
  "credential|$full||1:t\\n|0|"
  "the unit's default credential|$full||$default|1|<3>Not starting: $no_token_line"
  "blank addresses|VANDREL_URLS=' '"$'\n'"VANDREL_OPTS='-frequency 10m -dry-run'|||1|<3>Not starting: VANDREL_URLS (the listing addresses) $in_env"
  "dry run|VANDREL_URLS=http://a/"$'\n'"VANDREL_OPTS='-frequency 10m -dry-run'|||0|"
  "dry run switched off|VANDREL_URLS=http://a/"$'\n'"VANDREL_OPTS='-dry-run -dry-run=false'|1:t||1|<3>Not starting: $no_site_line; VANDREL_TELEGRAM_CHAT_ID $in_env"
  "-dry-run as the value of -state|VANDREL_URLS=http://a/"$'\n'"VANDREL_OPTS='-state -dry-run'|1:t||1|<3>Not starting: $no_site_line; VANDREL_TELEGRAM_CHAT_ID $in_env"
  "no file|-|1:t||1|<3>Not starting: $etc/vandrel.env does not exist; VANDREL_URLS (the listing addresses) $in_env; $no_site_line; VANDREL_TELEGRAM_CHAT_ID $in_env"
  "no site base|$no_site|1:t||1|<3>Not starting: $no_site_line"
  "blank site base|$no_site"$'\n'"VANDREL_SITE_BASE='  '|1:t||1|<3>Not starting: $no_site_line"
  "no site base, dry run|$no_site"$'\n'"VANDREL_OPTS=-dry-run|1:t||0|"
)
for c in "${check_cases[@]}"; do
  IFS='|' read -r -d '' what content token credential want_status want_line <<<"$c"
  want_line=${want_line%$'\n'}
  rm -rf "$etc" "$work/creds"
  mkdir -p "$etc"
  [ "$content" = - ] || printf '%s\n' "$content" >"$etc/vandrel.env"
  [ -z "$token" ] || printf '%s\n' "$token" >"$etc/$cred"
  creds=()
  if [ -n "$credential" ]; then
    mkdir -p "$work/creds"
    printf '%b' "$credential" >"$work/creds/$cred"
    creds=(CREDENTIALS_DIRECTORY="$work/creds")
  fi
  # The environment as systemd gives it from the file (or none).
  env -i "${creds[@]}" sh -c 'set -a; [ ! -f "$1" ] || . "$1"; exec "$2"' sh "$etc/vandrel.env" "$work/check" \
    >"$work/out" 2>"$work/err"
  status=$?
  if [ "$status" != "$want_status" ] || [ "$(cat "$work/err")" != "$want_line" ] || [ -s "$work/out" ]; then
    fail "settings check, $what:"$'\n'"  status $status, said '$(cat "$work/err" "$work/out")'"$'\n'"  want status $want_status, '$want_line'"
  fi
done

# The token's credential: one rule in the settings check and the program,
# so that the check never lets through a start the program refuses (and
# restarts every minute). Each case: the credential's content (printf %b),
# the verdict ("token", "none", or the fault as the check words it), and
# the program's line when it words the fault otherwise. The same contents
# are in tests/credential_test.cc. Each runs through the program, and
# through the check from the credential directory and, with no such
# directory, from the source file, dry run or not.
big=$(printf 'a%.0s' $(seq 4096))
rule_cases=(
  '123:tok\n|token'
  '123:tok\r\n|token'
  '123:tok|token'
  '123:t\0303\0266k\n|token'
  "$big|token"
  '|none'
  '\n|none'
  '\r\n|none'
  '123:tok\nsecond\n|holds more than one line'
  '123:tok\n\n|holds more than one line'
  '123:tok\r\n\r\n|holds more than one line'
  '123:tok\r|holds more than one line'
  '\n123:tok|holds more than one line'
  '\n123:tok\n|holds more than one line'
  '\n\n|holds more than one line'
  '123\t:tok|holds a control character'
  '123:tok\0\n|holds a control character'
  '123:tok\0177|holds a control character'
  '\0033[1m123:tok\n|holds a control character'
  ' 123 tok |holds white space'
  '123:tok \n|holds white space'
  ' 123:tok\n|holds white space'
  ' \n|holds white space'
  "$big\\n|is larger than 4096 bytes|read $work/creds/$cred: file larger than 4096 bytes"
)
# rule_check DIR DRY_RUN: what the check says and its status, with the
# credential directory DIR (none when empty), a dry run or not.
rule_check() {
  local given=(VANDREL_URLS=http://a/ "$site" VANDREL_TELEGRAM_CHAT_ID=-100)
  [ -z "$1" ] || given+=(CREDENTIALS_DIRECTORY="$1")
  [ "$2" = false ] || given+=(VANDREL_OPTS=-dry-run)
  env -i "${given[@]}" "$work/check" 2>&1
  echo "status $?"
}
for c in "${rule_cases[@]}"; do
  IFS='|' read -r content verdict program_fault <<<"$c"
  shown=${content:0:40}
  rm -rf "$etc" "$work/creds"
  mkdir -p "$etc" "$work/creds"
  : >"$etc/vandrel.env"
  # The program, with the content as its credential.
  got=$(credential_run "$content")
  case $verdict in
    token) want="" ;;
    none) want=$no_token ;;
    *) want="credential $cred: ${program_fault:-$verdict}" ;;
  esac
  if [ "$verdict" = token ]; then
    if grep -qF -e "$no_token" -e "credential $cred" <<<"$got"; then
      fail "program, credential '$shown': refused a token: '$got'"
    fi
  elif [ "$got" != "$want" ]; then
    fail "program, credential '$shown': said '$got', want '$want'"
  fi
  # The check, from the credential and from the source file.
  for where in credential source; do
    rm -f "$work/creds/$cred" "$etc/$cred"
    if [ $where = credential ]; then
      printf '%b' "$content" >"$work/creds/$cred"
      dir=$work/creds file=$work/creds/$cred
    else
      printf '%b' "$content" >"$etc/$cred"
      dir="" file=$etc/$cred
    fi
    for dry in false true; do
      what="settings check, $where '$shown'"
      [ $dry = false ] || what+=" (dry run)"
      case $verdict in
        token) want="status 0" ;;
        none) want="<3>Not starting: $no_token_line"$'\n'"status 1"
          [ $dry = false ] || want="status 0" ;;
        *) want="<3>Not starting: bad bot token: $file $verdict"$'\n'"status 1" ;;
      esac
      got=$(rule_check "$dir" $dry)
      [ "$got" = "$want" ] ||
        fail "$what:"$'\n'"  said '$got'"$'\n'"  want '$want'"
    done
  done
done

# settings_check VAR=VALUE...: what the check says and its status, given
# these and nothing else in the environment.
settings_check() {
  env -i "$@" "$work/check" 2>&1
  echo "status $?"
}
rm -rf "$etc" "$work/creds"
mkdir -p "$etc"
: >"$etc/vandrel.env"
# The words the program takes as listing addresses: those of VANDREL_OPTS
# left over by its option parser, then those of VANDREL_URLS. Each case:
# VANDREL_OPTS, VANDREL_URLS, and the word refused with where it is ("":
# the start goes through). Only the first refused word of each is named, a
# password or a token in it masked.
not_address="is not an http:// or https:// address"
address_cases=(
  "-frequency 10m|http://a/|"
  "-frequency=10m -alert-after 3 -once|HTTPS://A/ Http://b/?q=1|"
  "-frequency 10m -jitter -2m|http://a/|"
  "-jitter 2m frequency|http://a/|\"frequency\" in VANDREL_OPTS"
  "frequency 10m|http://a/|\"frequency\" in VANDREL_OPTS"
  "-frequency=10m 10m|http://a/|\"10m\" in VANDREL_OPTS"
  "-once frequency|http://a/|\"frequency\" in VANDREL_OPTS"
  "-silent -no-preview -check -dry-run=false 7|http://a/|\"7\" in VANDREL_OPTS"
  "-thread-id 7 --chat-id=-100 -state /tmp/s|http://a/|"
  "-headers /tmp/h -once|http://a/|"
  "-headers=/tmp/h headers|http://a/|\"headers\" in VANDREL_OPTS"
  "-metrics /run/vandrel/vandrel.prom -once|http://a/|"
  "-metrics=/run/vandrel/vandrel.prom metrics|http://a/|\"metrics\" in VANDREL_OPTS"
  "-once -- -frequency 10m|http://a/|\"-frequency\" in VANDREL_OPTS"
  "-once -- http://c/ https://d/|http://a/|"
  "--|http://a/|"
  "-once - http://c/|http://a/|\"-\" in VANDREL_OPTS"
  "-once http://c/ -frequency 10m|http://a/|\"-frequency\" in VANDREL_OPTS"
  "-no-such-option 10m|http://a/|"
  "|http://a/ ftp://b/ mailto:c|\"ftp://b/\" in VANDREL_URLS"
  "|http://a/ http://|\"http://\" in VANDREL_URLS"
  "|www.example.com/search|\"www.example.com/search\" in VANDREL_URLS"
  "|-frequency http://a/|\"-frequency\" in VANDREL_URLS"
  '|C:\new\c|"C:\new\c" in VANDREL_URLS'
  "|ftp://user:secret@host/x|\"ftp://user:***@host/x\" in VANDREL_URLS"
  "-once 123456:AAh-x_Y9|http://a/|\"<token>\" in VANDREL_OPTS"
  "10m|files|\"10m\" in VANDREL_OPTS $not_address; \"files\" in VANDREL_URLS"
)
for c in "${address_cases[@]}"; do
  IFS='|' read -r opts urls refused <<<"$c"
  want="status 0"
  [ -z "$refused" ] || want="<3>Not starting: $refused $not_address"$'\n'"status 1"
  got=$(settings_check VANDREL_OPTS="$opts" VANDREL_URLS="$urls" "$site" \
    VANDREL_TELEGRAM_CHAT_ID=-100 VANDREL_TELEGRAM_BOT_API_TOKEN=1:t)
  [ "$got" = "$want" ] ||
    fail "settings check, VANDREL_OPTS '$opts', VANDREL_URLS '$urls':"$'\n'"  said '$got'"$'\n'"  want '$want'"
done

# The token file and its encrypted form, which no other user may read or
# change, dry run or not, whatever gives the token. Each case: the file
# (under /etc/vandrel), its mode, VANDREL_OPTS, and what the line says
# after the file's name ("": the start goes through).
mode_cases=(
  "$cred|0600||"
  "$cred|0400||"
  "$cred|0644||may be read by other users (mode 0644)"
  "$cred|0640||may be read by other users (mode 0640)"
  "$cred|0604|-dry-run|may be read by other users (mode 0604)"
  "$cred|0620||may be changed by other users (mode 0620)"
  "$cred.cred|0600||"
  "$cred.cred|0640||may be read by other users (mode 0640)"
  "$cred.cred|0602|-dry-run|may be changed by other users (mode 0602)"
)
for c in "${mode_cases[@]}"; do
  IFS='|' read -r name mode opts fault <<<"$c"
  rm -f "$etc/$cred" "$etc/$cred.cred"
  printf '1:t\n' >"$etc/$name"
  chmod "$mode" "$etc/$name"
  want="status 0"
  [ -z "$fault" ] || want="<3>Not starting: $etc/$name $fault: chmod 0600 $etc/$name"$'\n'"status 1"
  # The token from the environment, so that the file's mode alone decides.
  got=$(settings_check VANDREL_OPTS="$opts" VANDREL_URLS=http://a/ "$site" \
    VANDREL_TELEGRAM_CHAT_ID=-100 VANDREL_TELEGRAM_BOT_API_TOKEN=1:t)
  [ "$got" = "$want" ] ||
    fail "settings check, $name mode $mode${opts:+ ($opts)}:"$'\n'"  said '$got'"$'\n'"  want '$want'"
done

if [ "$fails" -ne 0 ]; then
  echo "unit_check: $fails failure(s)" >&2
  exit 1
fi
echo "unit_check: verify clean, $(grep -o 'Overall exposure level[^:]*: [0-9.]*' "$work/security"), $checked ExecStart options known, ${#check_cases[@]} settings checks, ${#address_cases[@]} address words, ${#mode_cases[@]} token file modes, ${#rule_cases[@]} credential contents"
