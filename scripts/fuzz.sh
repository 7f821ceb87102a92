#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour
# sanitizers) and runs them.
#
#   bash scripts/fuzz.sh [seconds] [target]   one target (default: 600 s, reply_safety)
#   bash scripts/fuzz.sh <seconds> all        every target, that long each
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

# The build values the library takes from CMake, fixed for the fuzzers.
printf '#pragma once\n#define TAMSEL_GOOGLE_CLIENT_ID ""\n' > "$out/generated/tamsel_service_config.h"
sed -e 's/@TAMSEL_BUILD_ID@/0000000/' -e 's|@TAMSEL_API_BASE@|https://api.tamsel.app|' \
  client/src/base/build_info.cpp.in > "$out/generated/build_info.cpp"

# The state-file targets load through the real stores.
state=(client/src/base/app_data.cpp client/src/base/app_data_posix.cpp client/src/base/json_store.cpp client/src/base/file_io.cpp
       client/src/base/file_io_posix.cpp client/src/base/clock.cpp client/src/base/text.cpp)
agent=(client/src/agent/executor.cpp client/src/agent/journal.cpp client/src/agent/playbooks.cpp
       client/src/agent/skills.cpp client/src/agent/tools.cpp client/src/agent/safety.cpp)

# The portable sources each target needs; nothing that includes windows.h.
sources_of() {
  case "$1" in
    reply_safety) echo client/src/assistant/agent_reply.cpp client/src/agent/safety.cpp client/src/base/text.cpp ;;
    text_decode) echo client/src/base/text.cpp ;;
    usn_records) echo client/src/sysinfo/file_index.cpp client/src/sysinfo/file_index_posix.cpp \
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
    ui_host_control) echo client/src/app/ui_host_rules.cpp client/src/app/bridge_message.cpp \
                          client/src/base/file_io.cpp client/src/base/text.cpp ;;
    url_path) echo client/src/base/web_address.cpp client/src/app/shell.cpp client/src/app/updater.cpp client/src/app/updater_posix.cpp client/src/assistant/service_config.cpp \
                   client/src/maintenance/delete_guard.cpp client/src/base/windows_path.cpp \
                   client/src/base/case_fold.cpp client/src/base/command_line.cpp client/src/base/file_io.cpp \
                   client/src/base/text.cpp \
                   "$out/generated/build_info.cpp" ;;
    # The tool handlers; the other tool families add their files here.
    tool_args) echo "${state[@]}" client/src/agent/tools.cpp client/src/base/settings.cpp client/src/base/secret_posix.cpp \
                    client/src/tools/app_tools.cpp client/src/tools/reminders.cpp client/src/tools/reminder_tools.cpp \
                    client/src/maintenance/security.cpp client/src/maintenance/page_commands_posix.cpp client/src/maintenance/walk.cpp \
                    client/src/sysinfo/vitals.cpp client/src/sysinfo/vitals_posix.cpp client/src/sysinfo/wmi.cpp \
                    client/src/assistant/connector_tools.cpp client/src/assistant/endpoints.cpp \
                    client/src/assistant/client.cpp client/src/assistant/client_posix.cpp \
                    client/src/assistant/agent_reply.cpp client/src/assistant/device_id.cpp \
                    client/src/assistant/device_id_posix.cpp client/src/assistant/service_config.cpp \
                    client/src/tools/desktop_tools.cpp client/src/tools/desktop_tools_posix.cpp client/src/tools/ui_tools.cpp \
                    client/src/maintenance/delete_guard.cpp client/src/maintenance/security_fixes.cpp \
                    client/src/maintenance/powershell.cpp \
                    "$out/generated/build_info.cpp" ;;
    *) return 1 ;;
  esac
}
all_targets=(reply_safety text_decode bridge_message usn_records ui_host_request ui_host_control url_path
             state_settings state_automation state_notifications state_journal state_playbooks
             state_skills state_history tool_args)

build() {
  local t=$1 sources
  sources=$(sources_of "$t") || { echo "fuzz: unknown target $t" >&2; exit 2; }
  # The ground floor's portable files go with every target, so a reader that
  # starts to log, or to use another small helper of base, still links.
  sources=$(printf '%s\n' $sources client/src/base/*.cpp | grep -v '_win\.cpp$' | sort -u)
  # shellcheck disable=SC2086
  clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I client/src -I "$out/generated" "client/fuzz/${t}_fuzz.cpp" $sources -o "$out/${t}_fuzz"
}

run() {
  local t=$1
  mkdir -p "$out/$t-corpus" "$out/$t-artifacts"
  "$out/${t}_fuzz" -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$out/$t-artifacts/" -print_final_stats=1 \
    "$out/$t-corpus" "client/fuzz/corpus/$t"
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
  build "$target"
  run "$target"
fi
