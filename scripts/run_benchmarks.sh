#!/usr/bin/env bash
# Builds the benchmarks (RelWithDebInfo, in build-bench), runs every one of them and
# writes docs/performance.md with the plots of the real-time runs. Takes a few minutes.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install_deps.sh --tests
build=build-bench
results=$build/bench-results
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGLINTRAVEN_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
rm -rf "$results"
mkdir -p "$results" docs

repeated=(--benchmark_repetitions=5 --benchmark_report_aggregates_only=true)
for bench in line_reading interpretation stream; do
    echo "== $bench"
    "$build/bin/${bench}_bench" "${repeated[@]}" \
        --benchmark_out="$results/$bench.json" --benchmark_out_format=json
done
echo "== draw"
"$build/bin/draw_bench" "${repeated[@]}" \
    --benchmark_out="$results/draw.json" --benchmark_out_format=json
echo "== front_end"
"$build/bin/front_end_bench" --record_dir="$results" \
    --benchmark_out="$results/front_end.json" --benchmark_out_format=json

echo "== scanner"
"$build/bin/scanner_bench" "${repeated[@]}" \
    --benchmark_out="$results/scanner.json" --benchmark_out_format=json
echo "== live_view (headless chromium, loopback only)"
tests/browser/in_loopback_namespace.sh /usr/bin/python3 bench/live_view_bench.py \
    --bin-dir "$build/bin" --ilda-dir ../shared/ilda --out "$results/live_view.json"
echo "== live_view_server (loopback only)"
tests/browser/in_loopback_namespace.sh "$build/bin/live_view_server_bench" \
    --benchmark_out="$results/live_view_server.json" --benchmark_out_format=json
echo "== library_cost (over the null link)"
"$build/bin/library_cost_bench" --benchmark_out="$results/library_cost.json" --benchmark_out_format=json
echo "== library"
"$build/bin/library_bench" --benchmark_out="$results/library.json" --benchmark_out_format=json
echo "== virtual_tool"
"$build/bin/virtual_tool_bench" \
    --benchmark_out="$results/virtual_tool.json" --benchmark_out_format=json
echo "== filter"
"$build/bin/filter_bench" "${repeated[@]}" --benchmark_filter=filter_every_stage \
    --benchmark_out="$results/filter.json" --benchmark_out_format=json
"$build/bin/filter_bench" --benchmark_filter=filter_endless_memory \
    --benchmark_out="$results/filter_memory.json" --benchmark_out_format=json
echo "== optimiser (its cost, and the figures per show and rating)"
"$build/bin/optimiser_bench" --benchmark_out="$results/optimiser.json" --benchmark_out_format=json
echo "== idn (in a network namespace with only loopback up)"
if [ "$(id -u)" -eq 0 ]; then
    tests/network/run_in_namespace.sh "$build/bin/idn_bench" \
        --benchmark_out="$results/idn.json" --benchmark_out_format=json
else
    echo "skipped: the network namespace needs root (unshare --net)"
fi

echo "== etherdream (in a network namespace with only loopback up)"
if [ "$(id -u)" -eq 0 ]; then
    tests/network/run_in_namespace.sh "$build/bin/etherdream_bench" \
        --benchmark_out="$results/etherdream.json" --benchmark_out_format=json
else
    echo "skipped: the network namespace needs root (unshare --net)"
fi

echo "== python"
/usr/bin/python3 bench/python_bench.py --bin-dir "$build/bin" --package-dir "$build/python" \
    --out "$results/python.json"
echo "== show control (in a network namespace with only loopback up)"
if [ "$(id -u)" -eq 0 ]; then
    tests/network/run_in_namespace.sh "$build/bin/show_control_bench" \
        --benchmark_out="$results/show_control.json" --benchmark_out_format=json
else
    echo "skipped: the network namespace needs root (unshare --net)"
fi

rm -f docs/realtime_*pps.png
for csv in "$results"/realtime_*.csv; do
    rate=$(basename "$csv" .csv)
    rate=${rate#realtime_}
    "$build/bin/realtime_plot" "$csv" "docs/realtime_${rate}pps.png"
done
python3 bench/performance_report.py "$results" docs/performance.md
echo "Wrote docs/performance.md"
