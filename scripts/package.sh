#!/usr/bin/env bash
# Builds the Debian package of Calvor into out/, validates its desktop entry and
# AppStream metainfo, installs it, checks that the installed programs work, and
# removes it again (build machines are shared with later jobs).
#   ./scripts/package.sh            build, validate, install, check, remove
#   ./scripts/package.sh --keep     leave the package installed afterwards
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

keep=no
for arg in "$@"; do
  case $arg in
    --keep) keep=yes ;;
    -h | --help) sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "package.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "package.sh: installing needs root or sudo" >&2; exit 1; }
  sudo_cmd=(sudo)
fi

results=()
failed=0
pass() { results+=("PASS  $1"); echo "PASS: $1"; }
fail() { results+=("FAIL  $1"); echo "FAIL: $1" >&2; failed=1; }
summary() {
  echo
  echo "==== package summary ===="
  printf '%s\n' "${results[@]}"
  if [ "$failed" -eq 0 ]; then echo "ALL PASSED"; else echo "SOME CHECKS FAILED"; fi
}

# dpkg-shlibdeps (dpkg-dev), desktop-file-validate and appstreamcli come from here.
./scripts/install-deps.sh

version=$(sed -n 's/^project(calvor VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
deb=$root/out/calvor_${version}_${arch}.deb

# Only what goes into the package is built: a half-edited test elsewhere in the
# tree must not keep the package from being made.
cmake --preset release >/dev/null
cmake --build --preset release --target calvor calvor-sim -j4
mkdir -p out
rm -f "$deb"
(cd build/release && cpack -G DEB -B "$root/out" >/dev/null)
rm -rf out/_CPack_Packages
if [ -f "$deb" ]; then pass "built $(basename "$deb")"; else fail "cpack made no $deb"; summary; exit 1; fi

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
case $depends in
  *libqt6core6*) pass "library dependencies computed by dpkg-shlibdeps" ;;
  *) fail "Depends lacks the Qt libraries: $depends" ;;
esac

if desktop-file-validate app/resources/calvor.desktop; then
  pass "desktop-file-validate calvor.desktop"
else
  fail "desktop-file-validate calvor.desktop"
fi
if command -v appstreamcli >/dev/null; then
  # The component id is kept equal to the desktop id and the installed file
  # names ("calvor"); that it is not reverse-DNS is only a recommendation.
  as_opts=(--no-net --override cid-desktopapp-is-not-rdns=info)
  if appstreamcli validate "${as_opts[@]}" app/resources/calvor.metainfo.xml; then
    pass "appstreamcli validate calvor.metainfo.xml"
  else
    fail "appstreamcli validate calvor.metainfo.xml"
  fi
  # The installed tree: file names, desktop id and icon must match each other.
  tree=$(mktemp -d)
  dpkg-deb -x "$deb" "$tree"
  if appstreamcli validate-tree "${as_opts[@]}" "$tree"; then
    pass "appstreamcli validate-tree of the package contents"
  else
    fail "appstreamcli validate-tree of the package contents"
  fi
  rm -rf "$tree"
else
  results+=("SKIP  appstreamcli not available")
fi

remove_package() {
  if [ "$keep" = no ] && dpkg-query -W -f='${Status}' calvor 2>/dev/null | grep -q "install ok installed"; then
    if DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get remove -y -q calvor >/dev/null; then
      echo "Removed the calvor package again."
    else
      echo "package.sh: could not remove the calvor package; remove it by hand" >&2
    fi
  fi
}
work=$(mktemp -d)
chmod 755 "$work"
sim_pid=
app_pid=
cleanup() {
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; fi
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; fi
  exec 3>&-
  remove_package
  rm -rf "$work"
}
trap cleanup EXIT

# --reinstall: a package of the same version left by an earlier run would
# otherwise be kept and the new one never tried.
if DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --reinstall "$deb"; then
  pass "apt-get install $(basename "$deb")"
else
  fail "apt-get install $(basename "$deb")"
  summary
  exit 1
fi

listed=$(dpkg -L calvor)
for f in /usr/bin/calvor /usr/bin/calvor-sim \
  /usr/share/icons/hicolor/scalable/apps/calvor.svg /usr/share/icons/hicolor/64x64/apps/calvor.png \
  /usr/share/applications/calvor.desktop /usr/share/metainfo/calvor.metainfo.xml; do
  if grep -qxF "$f" <<<"$listed" && [ -e "$f" ]; then pass "installed $f"; else fail "dpkg -L calvor lacks $f"; fi
done

# The installed program must start. It shows the configuration message and
# waits. As root /usr/bin is writable and calvor.cfg would go there, so it runs
# as an unprivileged user whose settings go to its own XDG_CONFIG_HOME.
home=$work/home
mkdir -p "$home/.config" "$home/runtime"
chmod 700 "$home/runtime"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  chown -R 65534:65534 "$home"
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
"${as_user[@]}" env -i PATH=/usr/bin:/bin HOME="$home" XDG_CONFIG_HOME="$home/.config" \
  XDG_RUNTIME_DIR="$home/runtime" LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen \
  /usr/bin/calvor >"$work/calvor.out" 2>&1 &
app_pid=$!
sleep 3
if kill -0 "$app_pid" 2>/dev/null; then
  pass "installed calvor starts and waits (offscreen, unprivileged user)"
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
else
  status=0
  wait "$app_pid" || status=$?
  fail "installed calvor ended within 3 s (exit status $status)"
  sed 's/^/  calvor: /' "$work/calvor.out" >&2
fi
app_pid=
if [ -e /usr/bin/calvor.cfg ]; then fail "calvor wrote /usr/bin/calvor.cfg"; fi

# The installed simulator must answer a poll request with a measurement reply.
/usr/bin/calvor-sim --exit-after-seconds 30 >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 50); do [ -s "$work/sim.out" ] && break; sleep 0.1; done
dev=$(head -n1 "$work/sim.out" 2>/dev/null || true)
reply=
if [ -n "$dev" ] && [ -c "$dev" ]; then
  stty -F "$dev" raw -echo
  exec 3<>"$dev"
  printf '\x02\x0b\x00\xf3' >&3
  reply=$(timeout 3 head -c 8 <&3 | od -An -tx1 | tr -s ' \n' ' ' | sed 's/^ //; s/ $//')
  exec 3>&-
fi
case $reply in
  "06 0b 00 "*) pass "installed calvor-sim answers a poll on $dev: $reply" ;;
  *)
    fail "installed calvor-sim on '${dev}' answered '${reply}' to 02 0b 00 f3"
    sed 's/^/  calvor-sim: /' "$work/sim.err" >&2
    ;;
esac
kill "$sim_pid" 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true
sim_pid=

summary
[ "$failed" -eq 0 ]
