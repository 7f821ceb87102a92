#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour
# sanitizers) and runs them.
#
#   bash scripts/fuzz.sh [seconds] [target]   one target (default: 600 s, reply_safety)
#   bash scripts/fuzz.sh <seconds> all        every target, that long each
#   FUZZ_BUILT=1 bash scripts/fuzz.sh ...     one target as last built
#
# Each target's corpus grows in build/fuzz/<target>-corpus, seeded from
# client/fuzz/corpus/<target>; crashes land in build/fuzz/<target>-artifacts.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh

seconds=${1:-600}
target=${2:-reply_safety}
out=build/fuzz
mkdir -p "$out/generated"
command -v ccache >/dev/null && FUZZ_CCACHE=ccache && export FUZZ_CCACHE

# The build values the library takes from CMake, fixed for the fuzzers.
printf '#pragma once\n#define TAMSEL_GOOGLE_CLIENT_ID ""\n' > "$out/generated/tamsel_service_config.h"
sed -e 's/@TAMSEL_BUILD_ID@/0000000/' -e 's|@TAMSEL_API_BASE@|https://api.tamsel.app|' \
  client/src/base/build_info.cpp.in > "$out/generated/build_info.cpp"

# The state-file targets load through the real stores.
state=(client/src/base/app_data.cpp client/src/base/app_data_posix.cpp client/src/base/json_store.cpp client/src/base/file_io.cpp
       client/src/base/file_io_posix.cpp client/src/base/clock.cpp client/src/base/text.cpp)
agent=(client/src/agent/executor.cpp client/src/agent/journal.cpp client/src/agent/playbooks.cpp
       client/src/agent/skills.cpp client/src/agent/tools.cpp client/src/agent/safety.cpp
       client/src/agent/command_reading.cpp client/src/agent/key_chord.cpp)

# The portable sources each target needs; nothing that includes windows.h.
sources_of() {
  case "$1" in
    reply_safety) echo client/src/assistant/agent_reply.cpp client/src/agent/safety.cpp client/src/agent/command_reading.cpp client/src/base/text.cpp ;;
    text_decode) echo client/src/base/text.cpp ;;
    usn_records) echo client/src/sysinfo/file_index.cpp client/src/sysinfo/file_index_posix.cpp client/src/sysinfo/name_pool.cpp client/src/sysinfo/name_pool_posix.cpp \
                      client/src/sysinfo/file_search.cpp client/src/sysinfo/name_scan.cpp \
                      client/src/base/work_pool.cpp client/src/base/case_fold.cpp client/src/base/clock.cpp \
                      client/src/base/text.cpp ;;
    state_settings) echo "${state[@]}" client/src/base/settings.cpp client/src/base/secret_posix.cpp ;;
    state_automation|state_notifications) echo "${state[@]}" client/src/app/schedule.cpp ;;
    state_journal|state_playbooks|state_skills)
      echo "${state[@]}" "${agent[@]}" client/src/base/settings.cpp client/src/base/secret_posix.cpp ;;
    state_history) echo "${state[@]}" client/src/assistant/history.cpp client/src/base/settings.cpp \
                         client/src/base/secret_posix.cpp ;;
    bridge_message) echo client/src/app/bridge_message.cpp client/src/base/text.cpp ;;
    ui_host_request) echo client/src/app/ui_host_rules.cpp client/src/base/file_io.cpp client/src/base/text.cpp ;;
    page_frames) echo client/src/app/page_frames.cpp ;;
    ui_host_control) echo client/src/app/ui_host_rules.cpp client/src/app/bridge_message.cpp \
                          client/src/base/file_io.cpp client/src/base/text.cpp ;;
    url_path) echo client/src/base/web_address.cpp client/src/app/shell.cpp client/src/app/updater.cpp client/src/app/updater_posix.cpp client/src/assistant/service_config.cpp \
                   client/src/maintenance/delete_guard.cpp client/src/base/windows_path.cpp \
                   client/src/base/case_fold.cpp client/src/base/command_line.cpp client/src/base/file_io.cpp \
                   client/src/base/text.cpp \
                   "$out/generated/build_info.cpp" ;;
    # The tool handlers; the other tool families add their files here.
    tool_args) echo "${state[@]}" client/src/agent/tools.cpp client/src/agent/key_chord.cpp client/src/base/settings.cpp client/src/base/secret_posix.cpp \
                    client/src/tools/app_tools.cpp client/src/tools/reminders.cpp client/src/tools/reminder_tools.cpp \
                    client/src/maintenance/security.cpp client/src/maintenance/page_commands_posix.cpp client/src/maintenance/walk.cpp \
                    client/src/sysinfo/vitals.cpp client/src/sysinfo/vitals_posix.cpp client/src/sysinfo/wmi.cpp client/src/sysinfo/hardware.cpp client/src/sysinfo/hardware_posix.cpp \
                    client/src/assistant/connector_tools.cpp client/src/assistant/endpoints.cpp \
                    client/src/assistant/client.cpp client/src/assistant/client_posix.cpp \
                    client/src/assistant/agent_reply.cpp client/src/assistant/device_id.cpp \
                    client/src/assistant/device_id_posix.cpp client/src/assistant/service_config.cpp \
                    client/src/tools/desktop_tools.cpp client/src/tools/desktop_tools_posix.cpp client/src/tools/ui_tools.cpp \
                    client/src/tools/desktop_tools_system.cpp client/src/tools/desktop_tools_web.cpp \
                    client/src/tools/desktop_tools_files.cpp client/src/tools/desktop_tools_commands.cpp \
                    client/src/tools/ocr_text.cpp \
                    client/src/tools/windows_tools.cpp client/src/tools/windows_tools_posix.cpp \
                    client/src/tools/windows_tools_tweaks.cpp client/src/tools/windows_tools_power.cpp \
                    client/src/tools/windows_tools_desktop.cpp client/src/tools/windows_tools_maintenance.cpp \
                    client/src/tools/windows_tools_programs.cpp client/src/tools/windows_tools_reports.cpp \
                    client/src/maintenance/delete_guard.cpp client/src/maintenance/security_fixes.cpp \
                    client/src/maintenance/power_plans.cpp client/src/maintenance/powershell.cpp \
                    "$out/generated/build_info.cpp" ;;
    service_replies) echo client/src/assistant/endpoints.cpp client/src/assistant/agent_reply.cpp \
                          client/src/assistant/client.cpp client/src/assistant/client_posix.cpp \
                          client/src/assistant/device_id.cpp client/src/assistant/device_id_posix.cpp \
                          client/src/assistant/service_config.cpp "$out/generated/build_info.cpp" ;;
    signin_redirect) echo client/src/assistant/google_signin.cpp client/src/assistant/google_signin_posix.cpp \
                          client/src/assistant/service_config.cpp "$out/generated/build_info.cpp" ;;
    command_output) echo client/src/base/command_runner.cpp ;;
    registry_commands|page_args)
      echo client/src/maintenance/uninstall.cpp client/src/maintenance/startup.cpp client/src/maintenance/cleanup.cpp \
           client/src/maintenance/delete_guard.cpp client/src/maintenance/walk.cpp client/src/maintenance/powershell.cpp \
           client/src/maintenance/page_commands_posix.cpp client/src/maintenance/logon_task.cpp \
           client/src/maintenance/parallel_walk.cpp ;;
    system_readers) echo client/src/sysinfo/inventory.cpp client/src/sysinfo/inventory_posix.cpp client/src/sysinfo/wmi.cpp \
                         client/src/maintenance/reliability.cpp client/src/maintenance/security.cpp \
                         client/src/maintenance/page_commands_posix.cpp client/src/maintenance/walk.cpp ;;
    watch_snapshot) echo "${state[@]}" client/src/maintenance/watch.cpp ;;
    *) return 1 ;;
  esac
}

# The targets whose input is JSON text: they get the generated deep, long and
# control-byte seeds, and libFuzzer tries long inputs from the start.
json_targets=" reply_safety bridge_message ui_host_control state_settings state_automation state_notifications
               state_journal state_playbooks state_skills state_history tool_args service_replies watch_snapshot "
is_json() { [[ $json_targets == *" $1 "* ]]; }

# The largest input each reader takes: the state files and service replies are
# read whole (the stores read up to a few hundred KB of real data; 256 KB
# holds every generated seed with room to grow); the request, path and
# argument readers take a line or a request head.
max_len_of() {
  case "$1" in
    usn_records|system_readers) echo 65536 ;;
    url_path|ui_host_request|signin_redirect|registry_commands|page_args) echo 16384 ;;
    text_decode|command_output) echo 65536 ;;
    *) echo 262144 ;;
  esac
}

# Seeds no hand-written corpus holds: values nested 60, 100, 1,000 and 10,000
# levels (arrays, objects, and inside the members the readers look at), a
# long string, and every control byte raw and escaped.
make_json_seeds() {
  local dir=$out/json-seeds
  [ -f "$dir/.done" ] && return 0
  mkdir -p "$dir"
  python3 - "$dir" <<'PY'
import sys, os
d = sys.argv[1]
def put(name, text):
    with open(os.path.join(d, name), "wb") as f:
        f.write(text if isinstance(text, bytes) else text.encode("utf-8", "surrogatepass"))
# 60 levels: within what the readers take, so a copy or a print still recurses.
for n in (60, 100, 1000, 10000):
    put(f"arrays{n}", "[" * n + "]" * n)
    put(f"objects{n}", '{"a":' * n + "1" + "}" * n)
    put(f"items{n}", '{"items":[{"id":1,"title":"t","x":' + "[" * n + "]" * n + '}],"seq":1}')
    put(f"list{n}", '[{"ts":1,"name":"n","steps":[{"tool":"t","args":' + '{"a":' * n + "1" + "}" * n + "}]}]")
    put(f"reply{n}", '{"type":"plan","say":"s","plan":[{"tool":"web.open","args":' + "[" * n + "]" * n + '}],"reminders":[]}')
    put(f"open{n}", "[" * n)
put("longstring", '{"title":"' + "x" * 60000 + '","items":["' + "y" * 60000 + '"]}')
put("longkey", "{" + '"' + "k" * 60000 + '":1}')
controls = "".join(chr(c) for c in range(32))
put("controls_raw", ('{"s":"' + controls + '","a":["' + controls + '"]}').encode("latin-1"))
put("controls_escaped", '{"s":"' + "".join("\\u%04x" % c for c in range(32)) + '"}')
put("controls_bare", bytes(range(256)))
PY
  touch "$dir/.done"
}
all_targets=(reply_safety text_decode bridge_message usn_records ui_host_request ui_host_control url_path
             state_settings state_automation state_notifications state_journal state_playbooks
             state_skills state_history tool_args service_replies signin_redirect command_output
             registry_commands system_readers page_args watch_snapshot)

# One object a source and a target, each compiled on its own (through ccache
# when there is one, so a source that every target shares compiles once),
# then linked: one clang++ run over all of a target's sources took minutes.
compile_one() {
  local src=$1 obj=$2
  mkdir -p "$(dirname "$obj")"
  ${FUZZ_CCACHE:-} clang++ -std=c++20 -g -O1 -fsanitize=fuzzer-no-link,address,undefined \
    -fno-sanitize-recover=undefined -I client/src -I "$out/generated" -c "$src" -o "$obj"
}
export -f compile_one
export out

build() {
  local t=$1 sources objs=()
  sources=$(sources_of "$t") || { echo "fuzz: unknown target $t" >&2; exit 2; }
  # The ground floor's portable files go with every target, so a reader that
  # starts to log, or to use another small helper of base, still links.
  sources=$(printf '%s\n' "client/fuzz/${t}_fuzz.cpp" $sources client/src/base/*.cpp | grep -v '_win\.cpp$' | sort -u)
  for src in $sources; do objs+=("$out/obj/$t/${src//\//_}.o"); done
  # shellcheck disable=SC2086
  printf '%s\n' $sources | xargs -P "${FUZZ_COMPILE_JOBS:-2}" -I{} \
    bash -c 'src={}; compile_one "$src" "$out/obj/'"$t"'/${src//\//_}.o"' || return 1
  clang++ -fsanitize=fuzzer,address,undefined "${objs[@]}" -o "$out/${t}_fuzz"
}

run() {
  local t=$1 extra=() seeds=()
  mkdir -p "$out/$t-corpus" "$out/$t-artifacts"
  [ -d "client/fuzz/corpus/$t" ] && seeds+=("client/fuzz/corpus/$t")
  if is_json "$t"; then
    make_json_seeds
    extra+=(-len_control=0)
    seeds+=("$out/json-seeds")
  fi
  "$out/${t}_fuzz" -max_total_time="$seconds" -max_len="$(max_len_of "$t")" -timeout=10 -rss_limit_mb=2048 \
    "${extra[@]}" -artifact_prefix="$out/$t-artifacts/" -print_final_stats=1 \
    "$out/$t-corpus" "${seeds[@]}"
}

if [ "$target" = all ]; then
  # The targets build side by side (each is one clang++ run over its sources):
  # one after another they took half an hour on a busy machine.
  jobs_max=${FUZZ_BUILD_JOBS:-$(( $(nproc) > 1 ? $(nproc) / 2 : 1 ))}
  pids=()
  for t in "${all_targets[@]}"; do
    while (( $(jobs -rp | wc -l) >= jobs_max )); do wait -n || true; done
    build "$t" & pids+=($!)
  done
  built=0
  for pid in "${pids[@]}"; do wait "$pid" || built=1; done
  if ((built)); then echo "fuzz: a target did not build" >&2; exit 2; fi
  # Every target runs even after one fails; the script fails when any did.
  failed=()
  for t in "${all_targets[@]}"; do echo "== fuzz $t (${seconds} s)"; run "$t" || failed+=("$t"); done
  if ((${#failed[@]})); then echo "fuzz: findings in ${failed[*]} (see $out/<target>-artifacts)" >&2; exit 1; fi
  echo "fuzz: ${#all_targets[@]} targets, no findings"
else
  # FUZZ_BUILT=1 runs the target as last built (long runs side by side).
  [ "${FUZZ_BUILT:-0}" = 1 ] && [ -x "$out/${target}_fuzz" ] || build "$target"
  run "$target"
fi
