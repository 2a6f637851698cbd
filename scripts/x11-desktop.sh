# Sourced by the screenshot scripts that look at windows as an operator meets
# them: checks their tools, builds calvor and calvor-sim, and starts a
# private Xvfb server with a window manager (openbox) on DISPLAY. Every
# process added to `pids` ends, and the folder `work` goes, when the script
# exits. Gives window (the visible window whose title matches a pattern) and
# shot (a window with its frame, into $out). Needs `me` (the script's name)
# and `out`.

for tool in Xvfb openbox xdotool import; do
  command -v "$tool" >/dev/null || { echo "$me: $tool is missing; run ./scripts/install-deps.sh" >&2; exit 1; }
done

cmake --preset release >/dev/null
cmake --build --preset release --target calvor calvor-sim -j4

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "$me: Xvfb did not start" >&2; exit 1; }
DISPLAY=":$(head -n1 "$work/display")"
export DISPLAY
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
sleep 1

window() {  # the visible window whose title matches $1
  timeout 10 xdotool search --sync --onlyvisible --name "$1" | head -n1
}
shot() {  # window id, file: the window with its frame
  import -frame -window "$1" "$out/$2"
  echo "Wrote $out/$2"
}
