#!/usr/bin/env bash
# Builds the Debian package of Calvor into out/, checks it with lintian, checks
# its manual pages, desktop entry and AppStream metainfo, installs it, checks
# that the installed programs work, and removes it again (build machines are
# shared with later jobs).
#   ./scripts/package.sh            build, validate, install, check, remove
#   ./scripts/package.sh --keep     leave the package installed afterwards
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

keep=no
for arg in "$@"; do
  case $arg in
    --keep) keep=yes ;;
    -h | --help) sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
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

# dpkg-shlibdeps (dpkg-dev), lintian, groff, desktop-file-validate and
# appstreamcli come from here.
./scripts/install-deps.sh

version=$(sed -n 's/^project(calvor VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
deb=$root/out/calvor_${version}_${arch}.deb

# Only what goes into the package is built: a half-edited test elsewhere in the
# tree must not keep the package from being made.
cmake --preset release >/dev/null
cmake --build --preset release --target calvor calvor-sim calvor-docs -j4
mkdir -p out
rm -f "$deb"
(cd build/release && cpack -G DEB -B "$root/out" >/dev/null)
rm -rf out/_CPack_Packages
if [ -f "$deb" ]; then pass "built $(basename "$deb")"; else fail "cpack made no $deb"; summary; exit 1; fi

# Under /tmp, not $TMPDIR: the unprivileged user below must be able to enter it.
work=$(mktemp -d /tmp/calvor-package.XXXXXX)
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT
# Programs that need no privileges run as an unprivileged user when this runs
# as root; lintian, for one, advises against unpacking packages as root.
as_user=()
if [ "$(id -u)" -eq 0 ]; then as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups); fi
# Runs a command as that user, started in the folder given first: one the
# user can enter and holding what the command needs. The checkout may lie
# under a folder closed to it (/root, a 0700 home, mktemp -d), where a
# program that looks at its working folder (lintian does) stops at once.
unprivileged() {
  local dir=$1
  shift
  (cd "$dir" && exec "${as_user[@]}" "$@")
}
tree=$work/tree
dpkg-deb -x "$deb" "$tree"

# Errors and warnings both fail: the package is clean of them, so any one is
# new. Info tags are shown and let pass.
lint=$work/lint
mkdir "$lint"
cp "$deb" "$lint/"
if [ "$(id -u)" -eq 0 ]; then chown -R 65534:65534 "$lint"; fi
lint_status=0
unprivileged "$lint" env -i PATH=/usr/bin:/bin HOME="$lint" TMPDIR="$lint" LC_ALL=C.UTF-8 \
  lintian --display-info --fail-on error,warning "$lint/$(basename "$deb")" >"$work/lintian.out" 2>&1 || lint_status=$?
sed 's/^/  lintian: /' "$work/lintian.out"
tags() { grep -c "^$1: " "$work/lintian.out" || true; }
# Exit status 2 is --fail-on's; lintian's own failures give other values.
if [ "$lint_status" -eq 0 ]; then
  pass "lintian: no errors or warnings ($(tags I) info tags)"
elif [ "$lint_status" -eq 2 ]; then
  fail "lintian: $(tags E) errors, $(tags W) warnings"
else
  fail "lintian could not check the package (exit status $lint_status)"
fi

contents=$(dpkg-deb -c "$deb" | sed 's|^.* \./|/|')
for f in /usr/share/doc/calvor/copyright /usr/share/doc/calvor/changelog.gz \
  /usr/share/man/man1/calvor.1.gz /usr/share/man/man1/calvor-sim.1.gz; do
  if grep -qxF "$f" <<<"$contents"; then pass "package holds $f"; else fail "dpkg-deb -c lacks $f"; fi
done
# The changelog's latest entry names the version being packaged.
if [ -f "$tree/usr/share/doc/calvor/changelog.gz" ]; then
  zcat "$tree/usr/share/doc/calvor/changelog.gz" >"$work/changelog"
  logged=$(dpkg-parsechangelog -l "$work/changelog" -S Version)
  if [ "$logged" = "$version" ]; then
    pass "changelog's latest entry is version $version"
  else
    fail "changelog's latest entry is version '$logged', the package $version (packaging/changelog)"
  fi
fi
for page in calvor calvor-sim; do
  f=$tree/usr/share/man/man1/$page.1.gz
  [ -f "$f" ] || continue
  # -ww: every warning groff knows; it still exits 0 on them.
  if warnings=$(zcat "$f" | LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z 2>&1) && [ -z "$warnings" ]; then
    pass "groff -man -ww renders $page.1 without warnings"
  else
    fail "groff -man -ww on $page.1"
    printf '%s\n' "$warnings" | sed "s/^/  $page.1: /" >&2
  fi
done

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
  if appstreamcli validate-tree "${as_opts[@]}" "$tree"; then
    pass "appstreamcli validate-tree of the package contents"
  else
    fail "appstreamcli validate-tree of the package contents"
  fi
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
# The installed programs' processes, as "PID PROGRAM" lines.
package_processes() {
  local p exe
  for p in /proc/[0-9]*; do
    exe=$(readlink "$p/exe" 2>/dev/null) || continue
    case $exe in
      /usr/bin/calvor | /usr/bin/calvor-sim | "/usr/bin/calvor (deleted)" | "/usr/bin/calvor-sim (deleted)")
        echo "${p#/proc/} $exe" ;;
    esac
  done
}
# Ends the process group `$1` leads: TERM, then KILL for what is left after 5 s.
end_group() {
  kill -TERM -- "-$1" 2>/dev/null || return 0
  for _ in $(seq 50); do kill -0 -- "-$1" 2>/dev/null || return 0; sleep 0.1; done
  kill -KILL -- "-$1" 2>/dev/null || true
}
sim_pid=
app_pid=
cleanup() {
  if [ -n "$app_pid" ]; then end_group "$app_pid"; fi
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
# as an unprivileged user whose settings go to its own XDG_CONFIG_HOME. It is
# exec'd in a session of its own (setsid, setpriv and env exec in turn), so
# $! is the program itself and it leads the process group that is ended.
home=$work/home
mkdir -p "$home/.config" "$home/runtime"
chmod 700 "$home/runtime"
if [ "$(id -u)" -eq 0 ]; then chown -R 65534:65534 "$home"; fi
(cd "$home" && exec setsid "${as_user[@]}" env -i PATH=/usr/bin:/bin HOME="$home" XDG_CONFIG_HOME="$home/.config" \
  XDG_RUNTIME_DIR="$home/runtime" LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen \
  /usr/bin/calvor) >"$work/calvor.out" 2>&1 &
app_pid=$!
sleep 3
if [ "$(readlink "/proc/$app_pid/exe" 2>/dev/null)" = /usr/bin/calvor ]; then
  pass "installed calvor starts and waits (offscreen, unprivileged user)"
  end_group "$app_pid"
  wait "$app_pid" 2>/dev/null || true
elif kill -0 "$app_pid" 2>/dev/null; then
  fail "the process started for calvor runs $(readlink "/proc/$app_pid/exe" 2>/dev/null), not /usr/bin/calvor"
  end_group "$app_pid"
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

# Nothing the checks started is left running, as any user.
left=$(package_processes)
if [ -z "$left" ]; then
  pass "no process of calvor or calvor-sim is left"
else
  fail "processes of the package are left: $(tr '\n' ';' <<<"$left")"
fi

summary
[ "$failed" -eq 0 ]
