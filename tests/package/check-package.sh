#!/usr/bin/env bash
# check-package.sh BUILD_DIR: makes the Debian package from BUILD_DIR and checks it as a
# user would meet it. Exit 77 (skipped) without root.
set -euo pipefail
build=$(realpath "$1")
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: installs a package, needs root"
  exit 77
fi
work=$(mktemp -d /tmp/pelorin-package-test.XXXXXX)
installed_here=0
cleanup() {  # a failed run does not leave the package on the machine
  if [ "$installed_here" -eq 1 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 -y -qq purge pelorin >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# A command that stops the script through set -e says which one it was.
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND (exit $?)" >&2' ERR

"$source_dir/scripts/package.sh" "$build" >/dev/null
debs=("$build"/pelorin_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one package in $build, found: ${debs[*]}"
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
echo "package: $deb (version $version)"

# What the package holds, exactly: the two programs and their desktop files; no developer
# tool, library, header or test.
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {sub(/^\./, "", $6); print $6}' | sort >"$work/files"
sort >"$work/expected" <<LIST
/usr/bin/pelorin
/usr/bin/pelorin-forward
/usr/share/applications/org.pelorin.Pelorin.desktop
/usr/share/doc/pelorin/changelog.gz
/usr/share/doc/pelorin/copyright
/usr/share/icons/hicolor/256x256/apps/org.pelorin.Pelorin.png
/usr/share/icons/hicolor/48x48/apps/org.pelorin.Pelorin.png
/usr/share/man/man1/pelorin-forward.1.gz
/usr/share/man/man1/pelorin.1.gz
/usr/share/metainfo/org.pelorin.Pelorin.metainfo.xml
LIST
diff -u "$work/expected" "$work/files" || fail "the package's files differ from the list above"

dpkg-deb -x "$deb" "$work/root"
desktop-file-validate "$work/root/usr/share/applications/org.pelorin.Pelorin.desktop" ||
  fail "desktop-file-validate"
grep -qx "Categories=Network;" "$work/root/usr/share/applications/org.pelorin.Pelorin.desktop" ||
  fail "the desktop entry is not in the Network category"
appstreamcli validate --no-net "$work/root/usr/share/metainfo/org.pelorin.Pelorin.metainfo.xml" ||
  fail "appstreamcli validate"
for size in 48 256; do
  file "$work/root/usr/share/icons/hicolor/${size}x$size/apps/org.pelorin.Pelorin.png" |
    grep -q "PNG image data, $size x $size" || fail "the ${size}x$size icon is not $size x $size"
done

# Runtime dependencies: every shared library the programs load belongs to a package that
# Depends names, and the window's platform plugin and the browser launcher are asked for.
depends=$(dpkg-deb -f "$deb" Depends)
recommends=$(dpkg-deb -f "$deb" Recommends)
echo "Depends: $depends"
echo "Recommends: $recommends"
has() { [[ ", $1," == *", $2"[\ ,]* ]]; }
for program in pelorin pelorin-forward; do
  for soname in $(objdump -p "$work/root/usr/bin/$program" | awk '$1 == "NEEDED" {print $2}'); do
    # awk reads to the end: leaving early could kill ldconfig with SIGPIPE, which pipefail
    # and set -e would turn into a silent exit.
    path=$(ldconfig -p | awk -v so="$soname" '$1 == so && /x86-64/ && path == "" {path = $NF} END {print path}')
    [ -n "$path" ] || fail "$program needs $soname, which is not on this machine"
    owner=$(dpkg -S "$(readlink -f "$path")" 2>/dev/null || dpkg -S "$path") ||
      fail "no package owns $path ($soname, needed by $program)"
    owner=${owner%%:*}
    has "$depends" "$owner" || fail "$program needs $soname from $owner, which Depends does not name"
  done
done
for name in libqt6widgets6 libglib2.0-0 zlib1g qt6-qpa-plugins; do
  has "$depends" "$name" || fail "Depends lacks $name"
done
has "$recommends" xdg-utils || fail "Recommends lacks xdg-utils"

# lintian: errors fail, warnings are shown.
lintian --fail-on error "$deb" 2>&1 | tee "$work/lintian" ||
  fail "lintian reports errors"

# Install on this machine, use, purge; the file system must be as before. Account files
# (the demo gateway's user) and caches rebuilt by other packages' triggers are not ours.
snapshot() {
  { find /usr /etc -xdev 2>/dev/null || true; } |  # files others remove meanwhile are no failure
    grep -Ev '^/etc/(passwd|group|shadow|gshadow|subuid|subgid)-?$|/(mimeinfo|icon-theme)\.cache$' | sort
}
apt() { DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 -y -qq "$@"; }
if dpkg-query -W -f='${Status}' pelorin 2>/dev/null | grep -q "ok installed"; then apt purge pelorin >/dev/null; fi
snapshot >"$work/before"
installed_here=1
apt install "$deb" >/dev/null || fail "apt-get install $deb"
dpkg-query -W -f='${Status} ${Version}' pelorin | grep -qx "install ok installed $version" ||
  fail "pelorin $version is not installed"
dpkg -L pelorin >"$work/installed"
command -v pelorin-forward | grep -qx /usr/bin/pelorin-forward || fail "pelorin-forward is not on PATH in /usr/bin"
[ "$(pelorin-forward --version)" = "pelorin-forward $version" ] || fail "--version: $(pelorin-forward --version)"
pelorin-forward --help >"$work/help" || fail "--help exits with $?"
head -1 "$work/help" | grep -q "^Usage: pelorin-forward " || fail "--help does not start with a usage line"
status=0
pelorin-forward --no-such-option 2>/dev/null || status=$?
[ "$status" -eq 64 ] || fail "a bad option exits with $status, not 64"
man -w pelorin-forward | grep -qx /usr/share/man/man1/pelorin-forward.1.gz || fail "man -w pelorin-forward"

# The installed pelorin-forward carries a request through the demo gateway (sshd, tinyproxy
# and the start page, on free ports).
free_ports=($(/usr/bin/python3 -c '
import socket
socks = [socket.socket() for _ in range(3)]
for s in socks: s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in socks))'))
cat >"$work/through-gateway.sh" <<'INNER'
#!/usr/bin/env bash
# through-gateway.sh SSH_PORT PROXY_PORT LOG: runs the installed pelorin-forward, fetches the
# start page through it, stops it with SIGTERM.
set -euo pipefail
log=$3
PELORIN_PASSWORD=tavik2468 /usr/bin/pelorin-forward --host 127.0.0.1 --port "$1" --user pel120 \
  --listen 127.0.0.1:0 --dest "127.0.0.1:$2" --verbose >"$log" 2>&1 &
pid=$!
port=
for _ in $(seq 1 600); do
  port=$(sed -n 's/.* Listening on 127\.0\.0\.1:\([0-9]*\), forwarding.*/\1/p' "$log")
  [ -n "$port" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$port" ] || { echo "pelorin-forward did not start listening" >&2; cat "$log" >&2; kill "$pid" 2>/dev/null; exit 1; }
page=$(curl -sS --max-time 60 -x "http://127.0.0.1:$port" http://www.pelorin.test/p120/) || {
  kill "$pid"; cat "$log" >&2; exit 1; }
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
cat "$log"
grep -q "Pelorin 1.20: you are connected" <<<"$page" || { echo "unexpected page: $page" >&2; exit 1; }
[ "$status" -eq 0 ] || { echo "pelorin-forward exited with $status after SIGTERM" >&2; exit 1; }
grep -q "Connection closed" "$log" || { echo "no clean close in the log" >&2; exit 1; }
INNER
chmod +x "$work/through-gateway.sh"
GATEWAY_SSH_PORT=${free_ports[0]} GATEWAY_PROXY_PORT=${free_ports[1]} GATEWAY_WEB_PORT=${free_ports[2]} \
  "$source_dir/scripts/demo-gateway.sh" run "$build/test-artifacts/package-gateway-keys" -- \
  "$work/through-gateway.sh" "${free_ports[0]}" "${free_ports[1]}" "$work/forward.log" ||
  fail "a request through the installed pelorin-forward and the demo gateway"

apt purge pelorin >/dev/null || fail "apt-get purge pelorin"
installed_here=0
dpkg-query -W -f='${Status}' pelorin 2>/dev/null | grep -q "ok installed" && fail "pelorin is still installed"
ls /var/lib/dpkg/info/pelorin.* >/dev/null 2>&1 && fail "dpkg still keeps pelorin's control files"
while read -r path; do
  [ -e "$path" ] && ! grep -qx "$path" "$work/before" && fail "left behind: $path"
done <"$work/installed"
snapshot >"$work/after"
diff -u "$work/before" "$work/after" || fail "purging pelorin left the file system changed"
echo "package checks passed: $(wc -l <"$work/expected") files, lintian without errors, installed, used, purged"
