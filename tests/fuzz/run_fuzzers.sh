#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (coverage, ASan, UBSan) in build-fuzz and runs
# each for a bounded time, starting from its committed seeds. A crash, a leak, a
# sanitizer report or a failed check of a target fails the run and leaves the input
# that caused it in build-fuzz/fuzz-artifacts/<target>/. Prints what each target ran.
#
#   GLINTRAVEN_FUZZ_SECONDS   time per target (default 40)
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${GLINTRAVEN_FUZZ_SECONDS:-40}
build=build-fuzz
targets=(command_stream option_parser sample_line ilda_file filter_profile filter_stream svg_document
         path_data hershey_font idn_datagram etherdream_command etherdream_connection
         live_view_request osc_datagram dmx_datagram timecode_packet)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" --target "${targets[@]/%/_fuzzer}" >/dev/null

failed=()
summary=()
for target in "${targets[@]}"; do
    corpus="$build/fuzz-corpus/$target"
    artifacts="$build/fuzz-artifacts/$target"
    log="$build/fuzz-logs/$target.log"
    mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
    echo "Fuzzing $target for ${seconds} s"
    # New inputs go to the first corpus directory; the committed seeds stay as they are.
    # The target's own output is closed (-close_fd_mask=3); libFuzzer and the sanitizers
    # still report on a copy of standard error.
    if ! "$build/bin/${target}_fuzzer" -max_total_time="$seconds" -timeout=10 \
        -close_fd_mask=3 -print_final_stats=1 -dict="tests/fuzz/$target.dict" \
        -artifact_prefix="$artifacts/" "$corpus" "tests/fuzz/corpus/$target" >"$log" 2>&1; then
        failed+=("$target")
        tail -n 60 "$log"
        # The target's own messages were closed off; replay each input to show them.
        for input in "$artifacts"/*; do
            [ -f "$input" ] || continue
            echo "Replaying $input:"
            "$build/bin/${target}_fuzzer" "$input" 2>&1 | grep -E 'fuzz check failed|ERROR|SUMMARY' || true
        done
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    done_line=$(grep -E '^Done [0-9]+ runs in' "$log" || true)
    summary+=("$target: ${runs:-?} executions, ${rate:-?}/s, ${done_line:-no final line}")
done

echo "Fuzzing summary:"
printf '  %s\n' "${summary[@]}"
if [ ${#failed[@]} -ne 0 ]; then
    echo "Fuzzing found faults in: ${failed[*]} (inputs in $build/fuzz-artifacts/)"
    exit 1
fi
