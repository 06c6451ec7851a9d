#!/usr/bin/env bash
# `cmake --install` of a build tree, checked from outside:
#   1. with DESTDIR and with --prefix, crvdrv22.so, crvdrv22m.so and the shipped crvdrv22.ini
#      land together in lib/crvdrv22 below the prefix, crvpwstore in bin, and nothing else is
#      installed;
#   2. installing again over an edited crvdrv22.ini keeps the edit and puts the shipped default
#      beside it as crvdrv22.ini.new;
#   3. the installed driver, registered through odbcinst in a private ODBCSYSINI, is loaded by
#      the unixODBC Driver Manager and connects (isql "Connected!") to a crvtestsrv on loopback.
#
# usage: install_test.sh BUILD_DIR INI_SOURCE CRVTESTSRV MECH_LIBRARY [PRELOAD]
# PRELOAD: a sanitizer runtime isql needs first when the driver is instrumented.
set -euo pipefail
build=$1 ini_source=$2 server_bin=$3 mech_lib=$4 preload=${5:-}

umask 077
work=$(mktemp -d "${TMPDIR:-/tmp}/crvinstall.XXXXXX")
server_pid=
cleanup() {
  exec 9>&- 2>/dev/null || true
  if [[ -n "$server_pid" ]]; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Lists the files below $1, relative to it, sorted.
files_below() { (cd "$1" && find . -type f | sed 's|^\./||' | LC_ALL=C sort); }

expected=$'bin/crvpwstore\nlib/crvdrv22/crvdrv22.ini\nlib/crvdrv22/crvdrv22.so\nlib/crvdrv22/crvdrv22m.so'

# --- 1. the three files, in one directory, both ways of placing them -------------------------
DESTDIR=$work/dest cmake --install "$build" --prefix /usr/local >"$work/log" || { cat "$work/log"; fail "install with DESTDIR"; }
got=$(files_below "$work/dest/usr/local")
[[ "$got" == "$expected" ]] || fail "DESTDIR install put: $got"
[[ -z $(find "$work/dest" -path "$work/dest/usr/local" -prune -o -type f -print) ]] || fail "files outside the prefix"

cmake --install "$build" --prefix "$work/prefix" >"$work/log" || { cat "$work/log"; fail "install with --prefix"; }
got=$(files_below "$work/prefix")
[[ "$got" == "$expected" ]] || fail "--prefix install put: $got"
dir=$work/prefix/lib/crvdrv22
cmp -s "$ini_source" "$dir/crvdrv22.ini" || fail "the installed crvdrv22.ini is not the shipped one"
[[ $(stat -c %a "$dir/crvdrv22.ini") == 644 ]] || fail "crvdrv22.ini mode $(stat -c %a "$dir/crvdrv22.ini")"

# --- 2. an edited ini survives a second install -----------------------------------------------
cat >>"$dir/crvdrv22.ini" <<EOF

; edited by the administrator
[PwMech]
TGSSMechanismName=UserPw
TGSSProvider=Test
providerMechanismName=userpw
sharedObject=$mech_lib
sharedObjectInitialization=TestMech_Init
EOF
sed -i 's/^\[TGSS\]$/[TGSS]\nPwMech=1/' "$dir/crvdrv22.ini"
cp "$dir/crvdrv22.ini" "$work/edited.ini"
cmake --install "$build" --prefix "$work/prefix" >"$work/log" || { cat "$work/log"; fail "second install"; }
cmp -s "$work/edited.ini" "$dir/crvdrv22.ini" || fail "the second install overwrote the edited crvdrv22.ini"
cmp -s "$ini_source" "$dir/crvdrv22.ini.new" || fail "the shipped default is not beside it as crvdrv22.ini.new"
grep -q "Keeping the edited" "$work/log" || fail "the install did not say it kept the edited file"
rm "$dir/crvdrv22.ini.new"

# --- 3. the installed driver in the Driver Manager --------------------------------------------
cat >"$work/server.conf" <<EOF
[server]
logon_requires_authentication = yes
stop_on_stdin_close = yes
[database inst]
path = $work/inst.db
[user u]
password = p
EOF
mkfifo "$work/server.in"
"$server_bin" --config "$work/server.conf" <"$work/server.in" >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
exec 9>"$work/server.in"
port=
for _ in $(seq 100); do
  port=$(sed -n 's/^PORT \([0-9][0-9]*\)$/\1/p' "$work/server.out")
  [[ -n "$port" ]] && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
[[ -n "$port" ]] || { cat "$work/server.err"; fail "crvtestsrv did not start"; }

export ODBCSYSINI=$work/odbc ODBCINI=$work/odbc/user.ini CRV_REGISTRY_DIR=$work/registry
mkdir "$ODBCSYSINI"
: >"$ODBCINI"
: >"$ODBCSYSINI/odbc.ini"
printf '[crvdrv22 installed]\nDriver=%s\n' "$dir/crvdrv22.so" >"$work/driver.tmpl"
printf '[inst]\nDriver=crvdrv22 installed\nHost=127.0.0.1\nPort=%s\nServerDataSource=inst\n' "$port" >"$work/dsn.tmpl"
odbcinst -i -d -f "$work/driver.tmpl" >/dev/null || fail "odbcinst -i -d"
odbcinst -i -s -l -f "$work/dsn.tmpl" >/dev/null || fail "odbcinst -i -s"
grep -q "^Driver=$dir/crvdrv22.so$" "$ODBCSYSINI/odbcinst.ini" || fail "odbcinst wrote no driver entry"

env=()
[[ -n "$preload" ]] && env=(env "LD_PRELOAD=$preload" "ASAN_OPTIONS=${ASAN_OPTIONS:-}:detect_leaks=0")
out=$(timeout 60 "${env[@]}" isql -v inst u p </dev/null 2>&1) || true
grep -q 'Connected!' <<<"$out" || fail "isql through the installed driver: $out"
out=$(timeout 60 "${env[@]}" isql -v inst u wrong </dev/null 2>&1) || true
grep -q '\[28000\]' <<<"$out" || fail "a wrong password through the installed driver: $out"
echo "PASS"
