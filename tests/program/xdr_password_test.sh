#!/bin/sh
# The program refuses an XDR password it cannot trust, and an XDR address it cannot serve, with
# one line on the standard error and status 2, before it opens anything.
# Usage: xdr_password_test.sh PROGRAM
program="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$dir"
unset TUNAVO_XDR_PASSWORD
failed=0

# expect NAME MESSAGE ARGUMENTS...: status 2 and exactly one line, holding MESSAGE.
expect() {
  name="$1"
  message="$2"
  shift 2
  out=$(timeout 20 "$program" --simulate "$@" 2>&1 >/dev/null)
  status=$?
  lines=$(printf '%s\n' "$out" | wc -l)
  if [ "$status" -ne 2 ] || [ "$lines" -ne 1 ] || ! printf '%s' "$out" | grep -qF -- "$message"; then
    echo "FAIL $name: status $status, $lines lines: $out"
    failed=1
  else
    echo "ok   $name"
  fi
}

: >"$dir/empty"
chmod 600 "$dir/empty"
printf '\n' >"$dir/newline"
chmod 600 "$dir/newline"
printf 'secret\n' >"$dir/shared"
chmod 644 "$dir/shared"
printf 'secret\n' >"$dir/group"
chmod 640 "$dir/group"
printf 'secret\n' >"$dir/good"
chmod 600 "$dir/good"

expect missing "does not exist" --xdr --xdr-password-file "$dir/none"
expect empty "is empty" --xdr --xdr-password-file "$dir/empty"
expect only_a_line_end "is empty" --xdr --xdr-password-file "$dir/newline"
expect readable_by_others "readable by other users" --xdr --xdr-password-file "$dir/shared"
expect readable_by_group "readable by other users" --xdr --xdr-password-file "$dir/group"
expect a_folder "cannot read" --xdr --xdr-password-file "$dir"
expect address_without_password "needs a password" --xdr=127.0.0.1:7373
expect file_without_xdr "--xdr-password-file needs --xdr" --xdr-password-file "$dir/good"
expect port "--xdr needs a port from 1 to 65535" --xdr=70000
expect address "--xdr=ADDR:PORT needs a numeric address" --xdr=example.org:7373
exit $failed
