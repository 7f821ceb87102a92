# Sourced by the test and run scripts: a private Wine prefix for this run.
#
#   source scripts/wine-env.sh
#   tamsel_wine_setup <run folder> <source root>
#     -> WINEPREFIX, WINEDEBUG, TAMSEL_WINE64, TAMSEL_FIXTURE_DRIVE (F:) and its folder
#
# The prefix has no z: drive, so nothing a test walks reaches the Linux root.
# B: is the source tree (so programs run from the build folder have a normal
# Windows path); it is typed as a CD-ROM so that drive walks and drive lists
# leave it alone. F: is an empty fixture folder for tests that walk a drive.
# W:, typed as a CD-ROM too, is a wide folder tree in memory when
# tamsel_wide_tree made one.
# "Segoe UI" and "Segoe UI Semibold" are drawn with DejaVu Sans. A program
# that crashes ends at once with its backtrace in its output, rather than
# waiting behind a crash dialog that no one will close.
tamsel_wine_setup() {
  local run_dir=$1 source_root=$2
  export WINEPREFIX=$run_dir/prefix
  export WINEDEBUG=-all
  # No Mono or Gecko installer prompts in a fresh prefix.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  export WINEARCH=win64
  TAMSEL_WINE64=$(command -v /usr/lib/wine/wine64 || command -v wine64 || command -v wine)
  export TAMSEL_WINE64
  mkdir -p "$run_dir"
  # Wine links the profile's Desktop, Documents, Downloads... to the Linux
  # home and keeps its Recycle Bin in the Linux trash: both point into the run
  # folder so that no test touches the real home.
  tamsel_wine_home "$run_dir"
  wineboot --init >/dev/null 2>&1 || true
  wineserver -w
  rm -f "$WINEPREFIX/dosdevices/z:"
  ln -sfn "$source_root" "$WINEPREFIX/dosdevices/b:"
  # Profile folders as real folders, as on Windows.
  local link
  for link in "$WINEPREFIX"/drive_c/users/*/*; do
    if [ -L "$link" ]; then rm -f "$link" && mkdir -p "$link"; fi
  done
  export TAMSEL_FIXTURE_DIR=$run_dir/fixture-drive
  mkdir -p "$TAMSEL_FIXTURE_DIR"
  ln -sfn "$TAMSEL_FIXTURE_DIR" "$WINEPREFIX/dosdevices/f:"
  export TAMSEL_FIXTURE_DRIVE=F:
  cat > "$run_dir/prefix.reg" <<'REG'
REGEDIT4

[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes]
"Segoe UI"="DejaVu Sans"
"Segoe UI Semibold"="DejaVu Sans"

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000

[HKEY_LOCAL_MACHINE\Software\Wine\Drives]
"b:"="cdrom"
"f:"="hd"
"w:"="cdrom"
REG
  "$TAMSEL_WINE64" regedit /S "$(winepath_w "$run_dir/prefix.reg")" >/dev/null 2>&1 || true
  wineserver -w
}

# A tree of 60,000 empty folders on tmpfs, made in a moment on the Linux side
# (Wine would take minutes), as drive W: of the prefix: what a walk that runs
# for many seconds walks. Exports TAMSEL_WIDE_TREE_DRIVE; prints its folder,
# which the caller removes.
tamsel_wide_tree() {
  local tree
  tree=$(mktemp -d /dev/shm/tamsel-wide.XXXXXX) || return 1
  local a
  for a in $(seq 0 49); do mkdir -p "$tree/$a"/{0..39}/{0..29} || return 1; done
  ln -sfn "$tree" "$WINEPREFIX/dosdevices/w:"
  export TAMSEL_WIDE_TREE_DRIVE=W:
  echo "$tree"
}

# HOME and XDG_DATA_HOME (Wine's trash) inside the run folder.
tamsel_wine_home() {
  export HOME=$1/home XDG_DATA_HOME=$1/home/.local/share
  mkdir -p "$XDG_DATA_HOME"
}

# The Windows form of a Linux path inside the prefix's c: drive or F:.
winepath_w() {
  case "$1" in
    "$WINEPREFIX"/drive_c/*) local rest=${1#"$WINEPREFIX"/drive_c/}; echo "C:\\${rest//\//\\}" ;;
    "$TAMSEL_FIXTURE_DIR"/*) local rest=${1#"$TAMSEL_FIXTURE_DIR"/}; echo "F:\\${rest//\//\\}" ;;
    *) cp "$1" "$WINEPREFIX/drive_c/$(basename "$1")"; echo "C:\\$(basename "$1")" ;;
  esac
}

# For the benchmark scripts, run from the source root: builds the Windows
# benchmark programs named (Release, in build/windows-bench), then sets up a
# private prefix in a fresh run folder (TAMSEL_BENCH_RUN_DIR), which goes,
# with Wine's server, when the script exits.
#   tamsel_winbench_setup <name> <target>...
tamsel_winbench_setup() {
  local name=$1
  shift
  cmake -S . -B build/windows-bench -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DTAMSEL_WIN_BENCHMARKS=ON >/dev/null
  cmake --build build/windows-bench -j3 --target "$@" >/dev/null
  TAMSEL_BENCH_RUN_DIR=$(mktemp -d "/tmp/tamsel-$name-bench.XXXXXX")
  trap 'wineserver -k 2>/dev/null || true; rm -rf "$TAMSEL_BENCH_RUN_DIR"' EXIT
  tamsel_wine_setup "$TAMSEL_BENCH_RUN_DIR" "$PWD" >/dev/null 2>&1
}

# For a Windows benchmark that runs beside an older build of itself: puts
# the built <target>.exe, and the one OLD names (if set) as <target>_old.exe,
# on the fixture drive, keeps Wine's server up between runs, and starts
# Wine's services before anything is timed.
#   tamsel_winbench_beside_old <target>
tamsel_winbench_beside_old() {
  local target=$1
  cp "build/windows-bench/client/$target.exe" "$TAMSEL_FIXTURE_DIR/"
  [[ -z ${OLD:-} ]] || cp "$OLD" "$TAMSEL_FIXTURE_DIR/${target}_old.exe"
  wineserver -p 60
  "$TAMSEL_WINE64" cmd /c exit >/dev/null 2>&1 </dev/null || true
}

# For the page benchmarks, run from the source root: a private prefix in a
# fresh run folder (run_dir), booted first so that a measured start is the
# program's, not the prefix's making. The folder and Wine's server go when
# the script exits, after the command in TAMSEL_BENCH_ON_EXIT if one is set.
#   tamsel_page_bench_prefix <name>
tamsel_page_bench_prefix() {
  run_dir=$(mktemp -d "/tmp/tamsel-$1.XXXXXX")
  trap 'eval "${TAMSEL_BENCH_ON_EXIT:-}"; WINEPREFIX=$run_dir/prefix wineserver -k 2>/dev/null || true; rm -rf "$run_dir"' EXIT
  set +e  # the prefix set-up tolerates Wine's own non-zero exits
  tamsel_wine_setup "$run_dir" "$PWD" >/dev/null 2>&1
  set -e
  "$TAMSEL_WINE64" cmd /c exit </dev/null >/dev/null 2>&1 || true
  # The services that boot started have no display: a program started while
  # they still run cannot open its window. Each measured start begins once
  # they and the server have ended, and starts them anew on its display.
  WINEPREFIX=$run_dir/prefix wineserver -w 2>/dev/null || true
}

# A sound server of a run's own, for the tests and benchmarks that sound:
# its socket and runtime folder in the run folder ($1), never exiting while
# idle; tamsel_spk is the default sink (the speaker; a test records its
# monitor) and tamsel_mic's monitor the default source (the microphone, fed
# by paplay). Its pid is left in TAMSEL_PULSE_PID; false when it did not
# come up (it is then stopped).
tamsel_start_pulse() {
  local dir=$1 _
  export XDG_RUNTIME_DIR=$dir/pulse-runtime
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  export PULSE_SERVER=unix:$XDG_RUNTIME_DIR/pulse-native
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
    --load="module-native-protocol-unix socket=$XDG_RUNTIME_DIR/pulse-native auth-anonymous=1" \
    --load="module-null-sink sink_name=tamsel_spk rate=48000 sink_properties=device.description=tamsel_spk" \
    --load="module-null-sink sink_name=tamsel_mic rate=48000 sink_properties=device.description=tamsel_mic" \
    --log-target=file:"$dir/pulse.log" >/dev/null 2>&1 &
  TAMSEL_PULSE_PID=$!
  for _ in $(seq 100); do
    pactl info >/dev/null 2>&1 && break
    kill -0 "$TAMSEL_PULSE_PID" 2>/dev/null || break
    sleep 0.1
  done
  if pactl info >/dev/null 2>&1; then
    pactl set-default-sink tamsel_spk && pactl set-default-source tamsel_mic.monitor
    return
  fi
  kill "$TAMSEL_PULSE_PID" 2>/dev/null
  return 1
}

# For the benchmark scripts that sound: the sound server above, which goes,
# with Wine's server and the run folder, when the script exits. After
# tamsel_winbench_setup.
tamsel_winbench_pulse() {
  tamsel_start_pulse "$TAMSEL_BENCH_RUN_DIR" || return
  trap 'wineserver -k 2>/dev/null || true; kill "$TAMSEL_PULSE_PID" 2>/dev/null; rm -rf "$TAMSEL_BENCH_RUN_DIR"' EXIT
}
