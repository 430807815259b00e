#!/bin/bash
# Checks the manual page against the program's own usage text and lints it.
#   man_check.sh BINARY MANPAGE
# The usage text is taken from BINARY -h (standard error, exit status 2).
# Every option of the usage listing must have an entry in OPTIONS with the
# argument name of the synopsis and the default that the listing shows; the
# man page's synopsis must be the usage line; every option documented in
# OPTIONS must exist. The page must render without warnings.
# Exit status: 0 pass, 1 fail, 77 skipped (no formatter to render with).
set -u
binary=$1
page=$2
fails=0
fail() { echo "FAIL: $*" >&2; fails=$((fails + 1)); }

if ! command -v mandoc >/dev/null && ! command -v groff >/dev/null; then
  echo "SKIP: neither mandoc nor groff is installed" >&2
  exit 77
fi
[ -f "$page" ] || { echo "FAIL: no man page at $page" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The listing shows environment defaults; take it as a fresh shell would.
env -u VANDREL_TELEGRAM_BOT_API_TOKEN -u VANDREL_TELEGRAM_CHAT_ID -u VANDREL_PING_URL \
  "$binary" -h >"$work/out" 2>"$work/usage"
status=$?
[ "$status" -eq 2 ] || fail "'$binary -h' exited with $status, expected 2"
[ -s "$work/out" ] && fail "'$binary -h' wrote to standard output"
usage_line=$(head -n 1 "$work/usage")
case $usage_line in
  "usage: vandrel "*) ;;
  *) echo "FAIL: '$binary -h' printed no usage line: '$usage_line'" >&2; exit 1 ;;
esac

# Plain rendering, wide enough that no line of the page is broken and
# nothing is hyphenated; overstrike (bold, underline) removed.
if command -v mandoc >/dev/null; then
  mandoc -T ascii -O width=400 "$page" >"$work/raw"
else
  groff -man -T ascii -P -cbou -rLL=400n -rHY=0 "$page" >"$work/raw"
fi
sed 's/.\x08//g' "$work/raw" >"$work/text"

section() { # prints the body of section $1, one line per source line
  awk -v name="$1" '/^[A-Z]/ { on = ($0 == name); next } on' "$work/text"
}

# Synopsis: the same words as the usage line without "usage:".
synopsis=$(section SYNOPSIS | tr -s ' \n' '  ' | sed 's/^ *//; s/ *$//')
[ "$synopsis" = "${usage_line#usage: }" ] ||
  fail "SYNOPSIS is '$synopsis', usage line is '${usage_line#usage: }'"

# OPTIONS entries as "tag<TAB>description" lines. A tag starts at the
# section's indent with a dash; a short tag may share its line with the
# start of the description, after two blanks.
section OPTIONS | awk '
  /^       -/ {
    if (tag != "") print tag "\t" desc
    line = substr($0, 8)
    # A tag of six characters leaves one blank before the description,
    # which starts at the entry indent (an argument name is one word).
    if (substr(line, 7, 1) == " " && substr(line, 8, 1) != " " &&
        index(substr(line, 1, 6), " ") == 0 && index(substr(line, 8), " ") > 0) i = 7
    else i = index(line, "  ")
    if (i > 0) { tag = substr(line, 1, i - 1); desc = substr(line, i) }
    else { tag = line; desc = "" }
    next
  }
  tag != "" { desc = desc " " $0 }
  END { if (tag != "") print tag "\t" desc }
' | sed 's/\t */\t/; s/  */ /g' >"$work/entries"
[ -s "$work/entries" ] || fail "OPTIONS has no option entries"

# Argument names, from the usage line: "[-state file]" -> state=file.
declare -A argname
for item in $(grep -o '\[-[a-z-]*\( [a-z]*\)\?\]' <<<"$usage_line" | tr ' ' '='); do
  item=${item#[-}; item=${item%]}
  name=${item%%=*}
  if [ "$name" = "$item" ]; then argname[$name]=""; else argname[$name]=${item#*=}; fi
done

# Options that the usage line leaves out on purpose: it is fixed text that
# scripts may match, and later options only join the listing.
declare -A unlisted=([alert-after]=1 [check]=1 [headers]=1 [jitter]=1 [metrics]=1 [no-preview]=1 [ping]=1 [price-drops]=1 [silent]=1 [thread-id]=1 [version]=1)

# The listing: "  -name [kind]" then "    <TAB>help (default X)".
listed=0
while IFS= read -r line; do
  if [[ $line =~ ^\ \ -([a-z-]+)(\ (string|duration|int))?$ ]]; then
    name=${BASH_REMATCH[1]}
    kind=${BASH_REMATCH[3]}
    IFS= read -r help || help=""
    listed=$((listed + 1))
    if [ -n "${argname[$name]+set}" ]; then
      arg=${argname[$name]}
    elif [ -n "${unlisted[$name]+set}" ]; then
      # Kept out of the fixed usage line: the OPTIONS tag names the argument.
      arg=$(awk -F'\t' -v n="-$name" '$1 == n || index($1, n " ") == 1 { print $1; exit }' \
        "$work/entries")
      arg=${arg#"-$name"}
      arg=${arg# }
    else
      fail "-$name is in the options listing but not in the usage line"
      continue
    fi
    if [ -n "$kind" ] && [ -z "$arg" ]; then fail "-$name takes a $kind but the usage line shows no argument"; fi
    if [ -z "$kind" ] && [ -n "$arg" ]; then fail "-$name is on/off but the usage line shows an argument"; fi
    tag="-$name${arg:+ $arg}"
    desc=$(awk -F'\t' -v t="$tag" '$1 == t { print $2 }' "$work/entries")
    if [ -z "$desc" ]; then
      fail "OPTIONS has no entry '$tag'"
      continue
    fi
    if [[ $help =~ \(default\ \"?([^\"]*)\"?\)$ ]]; then
      default=${BASH_REMATCH[1]}
      grep -qF "Default: $default" <<<"$desc" ||
        fail "OPTIONS entry '$tag' does not state 'Default: $default'"
    fi
  fi
done <"$work/usage"
[ "$listed" -gt 0 ] || fail "no options in the usage listing of '$binary -h'"

# Nothing documented that the program does not have. -h and -help are
# understood by the parser but not part of the listing.
while IFS=$'\t' read -r tag _; do
  for opt in $(grep -o -- '-[a-z][a-z-]*' <<<"$tag"); do
    case $opt in -h|-help) continue ;; esac
    grep -q -- "^  $opt\( \|\$\)" "$work/usage" ||
      fail "OPTIONS documents $opt, which the usage listing does not have"
  done
done <"$work/entries"

# Lint: any message is a failure.
linted=0
if command -v mandoc >/dev/null; then
  linted=1
  if ! mandoc -T lint -W style "$page" >"$work/lint" 2>&1 || [ -s "$work/lint" ]; then
    fail "mandoc -T lint:"; cat "$work/lint" >&2
  fi
fi
if command -v man >/dev/null && command -v groff >/dev/null; then
  linted=1
  LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" >/dev/null 2>"$work/warn"
  if [ -s "$work/warn" ]; then
    fail "man --warnings:"; cat "$work/warn" >&2
  fi
fi
[ "$linted" -eq 1 ] || fail "no linter ran (neither mandoc nor man with groff)"

if [ "$fails" -ne 0 ]; then
  echo "man_check: $fails failure(s)" >&2
  exit 1
fi
echo "man_check: $listed options checked against $page"
