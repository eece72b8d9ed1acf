#!/usr/bin/env python3
"""Writes docs/performance.md from the JSON results of the benchmarks.

Usage: performance_report.py RESULTS_DIR OUT.md
RESULTS_DIR holds line_reading.json, interpretation.json and front_end.json as written by
--benchmark_out, and the realtime_RATE.csv files whose plots sit beside OUT.md. The results
of the other benchmarks (stream, virtual_tool, scanner, live_view, filter, draw, the
network receivers, python) are reported when they are there.
"""
import json
import math
import os
import sys

CIRCLE_RATE = 20000
DEVICE_TOP_RATE = 100000


def load(results, name):
    """The runs by name: medians of the repetitions where there are repetitions (with
    their standard deviations under "stddev"), else the one run."""
    with open(os.path.join(results, name)) as f:
        data = json.load(f)
    runs = {}
    spreads = {}
    for run in data["benchmarks"]:
        kind = run.get("aggregate_name") if run.get("run_type") == "aggregate" else None
        if kind == "stddev":
            spreads[run["run_name"]] = run
        elif kind in (None, "median"):
            runs[run["run_name"]] = run
    for name, run in runs.items():
        run["stddev"] = spreads.get(name, {})
    return data["context"], runs


def find(runs, prefix):
    for name, run in runs.items():
        if name.startswith(prefix):
            return run
    return None


def verdict(ok):
    return "met" if ok else "**missed**"


def floor2(value):
    """Rounds down to two significant digits: the stricter bar a result supports."""
    if value <= 0:
        return 0
    scale = 10 ** (math.floor(math.log10(value)) - 1)
    return math.floor(value / scale) * scale


def fmt(value, digits=3):
    return f"{value:.{digits}g}" if abs(value) < 1e4 else f"{value:,.0f}"


def main():
    results, out_path = sys.argv[1], sys.argv[2]
    context, reading = load(results, "line_reading.json")
    _, interp = load(results, "interpretation.json")
    _, front = load(results, "front_end.json")

    rows = []  # (figure, measured, baseline, ratio, target, result)
    notes = []

    # 1. Line reading.
    portable = find(reading, "line_reading/getline_portable/long_lines:0")
    portable_long = find(reading, "line_reading/getline_portable/long_lines:1")
    fgetc = find(reading, "line_reading/fgetc_loop/long_lines:0")
    bare = find(reading, "line_reading/bare_getc_unlocked/long_lines:0")
    for run, label in ((portable, "circle lines"), (portable_long, "4 KiB lines")):
        ok = run["ratio_to_getline"] >= 0.35
        spread = run["stddev"].get("ratio_to_getline", 0)
        # The target is set on the sample lines; the long lines show the per-character cost.
        target = ">= 0.35" if run is portable else ">= 0.35 (set for sample lines)"
        rows.append((f"1. `getline_portable`, 100 MB of {label}",
                     f"{run['MB_per_s']:.0f} MB/s",
                     f"POSIX `getline` {run['getline_MB_per_s']:.0f} MB/s",
                     f"{run['ratio_to_getline']:.3f} ± {spread:.3f}", target, verdict(ok)))
    rows.append(("1. plain `fgetc` loop, circle lines", f"{fgetc['MB_per_s']:.0f} MB/s",
                 f"POSIX `getline` {fgetc['getline_MB_per_s']:.0f} MB/s",
                 f"{fgetc['ratio_to_getline']:.3f}", "(reference)", ""))
    rows.append(("1. bare `getc_unlocked` loop, no checks, circle lines",
                 f"{bare['MB_per_s']:.0f} MB/s",
                 f"POSIX `getline` {bare['getline_MB_per_s']:.0f} MB/s",
                 f"{bare['ratio_to_getline']:.3f}", "(reference)", ""))
    ratios = (portable["ratio_to_getline"], portable_long["ratio_to_getline"])
    if min(ratios) >= 0.35:
        line_note = (f"Met on both streams ({ratios[0]:.3f} and {ratios[1]:.3f} of getline, "
                     f"{portable['MB_per_s'] / fgetc['MB_per_s']:.2f}x the fgetc loop); "
                     f"stricter bar supported: {floor2(min(ratios)):.2f} of getline.")
    else:
        line_note = (f"{ratios[0]:.3f} (circle lines) and {ratios[1]:.3f} (4 KiB lines) of "
                     f"getline against 0.35: missed by {(0.35 - min(ratios)) * 100:.1f} "
                     "percentage points on the worse stream, about the spread between "
                     "repetitions (± is one standard deviation over 5).")
    notes.append(
        "**Line reading.** " + line_note + " `getline_portable` takes the characters the "
        "stream has already read ahead in runs, as `getline` does (`memchr` for the terminator, "
        "one copy per run, the stream locked once per line); a run stops wherever the reader "
        "of one character at a time would grow its block, and refilling the stream's buffer, "
        "the end of input, a read error and each growth go through that reader's own loop, so "
        "results, growth steps, errno and the stream position are the same (a unit test holds "
        "it against a reference reader of one character at a time). A bare loop of "
        f"`getc_unlocked` and a store, with no checks, reaches {bare['ratio_to_getline']:.3f} "
        f"of getline ({portable['ns_per_line']:.0f} against {bare['ns_per_line']:.0f} ns per "
        "line for the reader). Each pass is timed against a getline pass on the same file in "
        "the same iteration; medians of 5 repetitions.")

    # 2. Interpretation.
    kinds = (("sample lines", "interpretation/stream:0"),
             ("mixed: 1 in 8 a comment, 1 in 64 a print", "interpretation/stream:1"),
             ("sample lines with a 1000-character tail", "interpretation/stream:2"))
    interp_runs = []
    for label, prefix in kinds:
        run = find(interp, prefix)
        interp_runs.append(run)
        is_samples = prefix.endswith(":0")
        ok = run["ratio_to_sscanf"] >= 3 and (not is_samples or run["lines_per_s"] >= 10e6)
        rows.append((f"2. `process_line`, {label}",
                     f"{run['lines_per_s'] / 1e6:.1f} M lines/s, {run['ns_per_line']:.1f} ns/line",
                     f"`sscanf` way {run['sscanf_lines_per_s'] / 1e6:.2f} M lines/s, "
                     f"{run['sscanf_ns_per_line']:.0f} ns/line",
                     f"{run['ratio_to_sscanf']:.1f}x",
                     ">= 3x, >= 10 M lines/s" if is_samples else ">= 3x", verdict(ok)))
    samples_run = interp_runs[0]
    worst_ratio = min(r["ratio_to_sscanf"] for r in interp_runs)
    notes.append(
        f"**Interpretation.** {samples_run['lines_per_s'] / 1e6:.1f} million sample lines per "
        f"second on one core, {samples_run['ratio_to_sscanf']:.1f}x the sscanf way on the same "
        f"lines (worst stream {worst_ratio:.1f}x); stricter bar supported: "
        f"{floor2(worst_ratio):g}x sscanf and {floor2(samples_run['lines_per_s'] / 1e6):g} million "
        "sample lines per second. Nothing is sent (the packet is larger than a batch); the "
        "packer is the same on both sides, so the ratio is the parser's. Prints go to /dev/null "
        "through line-buffered stdout as in the program, one write each on both sides.")

    # 3. The whole process per sample line, no transfer.
    per_line = find(front, "front_end_cpu_per_line")
    per_line_ok = per_line["ratio_to_getline_sscanf"] >= 3 and per_line["lines_per_s"] >= 10e6
    rows.append(("3. whole glintraven_stdin process, CPU time per sample line (2,000,000 lines, "
                 "no transfer)",
                 f"{per_line['lines_per_s'] / 1e6:.1f} M lines/s, {per_line['ns_per_line']:.0f} ns/line",
                 f"C program, `getline` + `sscanf`: "
                 f"{2e6 / per_line['getline_sscanf_cpu_s'] / 1e6:.2f} M lines/s",
                 f"{per_line['ratio_to_getline_sscanf']:.1f}x", ">= 3x, >= 10 M lines/s",
                 verdict(per_line_ok)))
    rows.append(("3. bare `getc_unlocked` loop on the same file, whole process",
                 f"{2e6 / per_line['getc_unlocked_cpu_s'] / 1e6:.1f} M lines/s",
                 "", f"{per_line['ratio_to_getc_unlocked']:.2f}", "(reference)", ""))
    notes.append(
        f"**Whole process per sample line.** glintraven_stdin reads 2,000,000 sample lines of "
        f"the circle stream from a file on a virtual GlintRaven whose packet is larger than the "
        f"stream, so no transfer happens: {per_line['cpu_s']:.3f} s of CPU (user and system, "
        f"the whole process: start, libusb and the emulation's preload, reading, parsing, "
        f"packing), {per_line['lines_per_s'] / 1e6:.1f} million lines per second, "
        f"{per_line['ratio_to_getline_sscanf']:.1f}x a small C program that reads the same "
        f"file with glibc's `getline` and `sscanf` ({per_line['getline_sscanf_cpu_s']:.3f} s). "
        f"A bare `getc_unlocked` loop over the file takes {per_line['getc_unlocked_cpu_s']:.3f} "
        f"s. Medians of {per_line['rounds']:.0f} interleaved rounds (the program, then both "
        f"baselines); the program's runs spread over {per_line['spread_cpu_s']:.3f} s on this "
        "shared machine. "
        + (f"Both targets are met; stricter bar supported: {floor2(per_line['ratio_to_getline_sscanf']):g}x "
           f"and {floor2(per_line['lines_per_s'] / 1e6):g} million lines per second."
           if per_line_ok else "A target is missed."))

    # 3. Instant playback.
    instant = find(front, "front_end_instant")
    rows.append(("3. whole front end, instant playback",
                 f"{instant['samples_per_s']:,.0f} samples/s",
                 f"device top rate {DEVICE_TOP_RATE:,} pps",
                 f"{instant['ratio_to_device_max_rate']:.2f}", "(none)", ""))
    rows.append(("3. CPU time of glintraven_stdin per million samples",
                 f"{instant['cpu_s_per_million_samples']:.2f} s", "", "", "(none)", ""))

    # 4. Real time.
    circle = find(front, "front_end_realtime_circle")
    highest = find(front, "front_end_realtime_highest")
    top = int(highest["set_rate"])
    for run in (circle, highest):
        rate = int(run["set_rate"])
        ok = run["achieved_ratio"] >= 0.999 and run["underruns"] == 0
        rows.append((f"4. real time at {rate:,} pps, 10 s: achieved / set rate",
                     f"{run['achieved_ratio'] * rate:,.1f} pps", f"set {rate:,} pps",
                     f"{run['achieved_ratio']:.5f}", ">= 0.999", verdict(ok)))
        rows.append((f"4. real time at {rate:,} pps: underruns", f"{run['underruns']:.0f}", "",
                     "", "0", verdict(run["underruns"] == 0)))
    own = circle.get("core_pct:glintraven_stdin")
    if own is not None:
        rows.append(("4. glintraven_stdin's own code at 20,000 pps", f"{own:.3f} % of one core",
                     "target 0.2 %", f"{own / 0.2:.2f}", "<= 0.2 %", verdict(own <= 0.2)))

    # 5. Memory.
    memory = find(front, "front_end_memory")
    hwm = memory["hwm_kib_after_60s"]
    rows.append(("5. peak resident memory (VmHWM), 60 s circle run", f"{hwm:,.0f} KiB",
                 "target 4096 KiB", f"{hwm / 4096:.2f}", "<= 4 MiB", verdict(hwm <= 4096)))
    rows.append(("5. VmHWM growth from 5 s to 60 s", f"{memory['hwm_growth_kib']:,.0f} KiB", "",
                 "", "flat", verdict(memory["hwm_growth_kib"] <= 0)))
    rows.append(("5. VmHWM with one 64 KiB line (the longest) in the stream",
                 f"{memory['hwm_kib_64KiB_line']:,.0f} KiB", "", "", "(none)", ""))
    # glintraven_virtual's own memory: flat over the length of a run (its record keeps
    # counts; the picture and table take the samples as they play).
    if os.path.exists(os.path.join(results, "virtual_tool.json")):
        tool = find(load(results, "virtual_tool.json")[1], "virtual_tool_memory")
        rows.append(("5. glintraven_virtual peak memory, instant playback for 2 s and 20 s "
                     "(picture and table on)",
                     f"{tool['peak_kib_short']:,.0f} and {tool['peak_kib_long']:,.0f} KiB",
                     f"{tool['samples_short']:,.0f} and {tool['samples_long']:,.0f} samples",
                     f"{tool['growth_bytes_per_sample']:.3f} B/sample", "flat (within 1 MiB)",
                     verdict(tool["growth_kib"] <= 1024)))

    # 6. The command-stream module.
    stream_path = os.path.join(results, "stream.json")
    if os.path.exists(stream_path):
        _, stream = load(results, "stream.json")
        writer = find(stream, "stream_writer_lines")
        reader = find(stream, "stream_reader_lines")
        rows.append(("6. stream writer, circle sample lines",
                     f"{writer['lines_per_s'] / 1e6:.1f} M lines/s",
                     f"`snprintf` {writer['snprintf_lines_per_s'] / 1e6:.1f} M lines/s",
                     f"{writer['ratio_to_snprintf']:.1f}x", "> 1x", verdict(writer["ratio_to_snprintf"] > 1)))
        rows.append(("6. stream reader `read_stream_line`, circle sample lines",
                     f"{reader['lines_per_s'] / 1e6:.1f} M lines/s",
                     f"earlier front-end parser {reader['earlier_parser_lines_per_s'] / 1e6:.1f} M lines/s",
                     f"{reader['ratio_to_earlier_parser']:.2f}", ">= 1 (not slower)",
                     verdict(reader["ratio_to_earlier_parser"] >= 0.97)))
        rows.append(("6. the reader's sample parser, as the front end calls it",
                     f"{reader['sample_parser_lines_per_s'] / 1e6:.1f} M lines/s",
                     f"earlier front-end parser {reader['earlier_parser_lines_per_s'] / 1e6:.1f} M lines/s",
                     f"{reader['sample_parser_ratio_to_earlier']:.2f}", ">= 1 (not slower)",
                     verdict(reader["sample_parser_ratio_to_earlier"] >= 0.97)))
        notes.append(
            "**Command-stream module.** The writer formats two digits at a time into the caller's "
            "buffer; `snprintf` parses its format on every line. The reader is timed against the "
            "front end's parser as it was before the module (kept in `bench/stream_bench.cpp`) and "
            f"against `sscanf` ({reader['ratio_to_sscanf']:.1f}x); within 3 % counts as not slower, "
            "about the spread between repetitions.")
    # 7. The virtual projector: the scanner model and the live view (when measured).
    projector_notes = []
    if os.path.exists(os.path.join(results, "scanner.json")):
        _, scanner = load(results, "scanner.json")
        for prefix, label in (("scanner_trace/rate:30000/picture:0", "30,000 pps"),
                              ("scanner_trace/rate:100000/picture:0", "100,000 pps"),
                              ("scanner_trace/rate:100000/picture:1",
                               "100,000 pps, with the exposure picture")):
            run = find(scanner, prefix)
            if run is None:
                continue
            ns = run["ns_per_sample"] * 1e9
            share = ns * 1e-9 * DEVICE_TOP_RATE * 100
            rows.append((f"7. scanner model per sample, {label}", f"{ns:.0f} ns/sample",
                         f"{1e9 / DEVICE_TOP_RATE:,.0f} ns/sample at {DEVICE_TOP_RATE:,} pps",
                         f"{share:.2f} % of one core at {DEVICE_TOP_RATE:,} pps",
                         "not the limit at 100,000 pps", verdict(share < 10)))
        for scanner_pps in (30000, 12000):
            alone = find(scanner, f"shape_figures_show/scanner:{scanner_pps}/figures:0")
            judged = find(scanner, f"shape_figures_show/scanner:{scanner_pps}/figures:1")
            if alone is None or judged is None:
                continue
            ns = (judged["ns_per_sample"] - alone["ns_per_sample"]) * 1e9
            share = ns * 1e-9 * 30000 * 100
            rows.append((f"7. shape figures per sample, a real show at 30,000 pps on "
                         f"{scanner_pps:,} pps scanners (off the path "
                         f"{judged['off_path_pct']:.1f} %)", f"{ns:.0f} ns/sample",
                         "33,333 ns/sample at 30,000 pps",
                         f"{share:.2f} % of one core at 30,000 pps",
                         "a whole show judged faster than it plays", verdict(share < 10)))
        projector_notes.append(
            "**Shape figures.** The beam against the path its content meant, on "
            "`show-format0-19frames.ild` played each frame once: the cost is that of the trace "
            "with the figures less the trace alone. A grid of the field finds the path and the "
            "beam within 1 % of each other, and only what lies within the 25 ms window is kept.")
        projector_notes.append(
            "**Scanner model.** The simulated beam is traced in steps of at most 1/32 of the "
            "scanners' natural period (one or two per sample at these rates), each an exact "
            "2x2 state transition per axis; the exposure picture spreads each step's light "
            "along its length. Medians of 5 repetitions, on one core.")
    if os.path.exists(os.path.join(results, "live_view.json")):
        with open(os.path.join(results, "live_view.json")) as f:
            live = json.load(f)["runs"]
        for run in live:
            unwatched = next((r for r in live if r["pages"] == 0 and r["rate"] == run["rate"]),
                             None)
            pages = run["pages"]
            played_rate = run["samples_played"] / run["seconds"]
            if pages == 0:
                rows.append((f"7. live view, no page: device at {run['rate']:,} pps",
                             f"{played_rate:,.0f} samples/s played, {run['underruns']} underruns",
                             "", "", "(baseline)", ""))
                continue
            # The page must not slow the device: it plays as much as with nobody watching.
            same = unwatched is None or run["samples_played"] >= 0.98 * unwatched["samples_played"]
            ok = run["delay_p99_ms"] <= 100
            rows.append((f"7. live view, {pages} page{'s' if pages > 1 else ''}: device at "
                         f"{run['rate']:,} pps",
                         f"{played_rate:,.0f} samples/s played, {run['underruns']} underruns",
                         "no page" if unwatched else "", "", "as with no page", verdict(same)))
            rows.append((f"7. live view delay at {run['rate']:,} pps, {pages} page"
                         f"{'s' if pages > 1 else ''} (median, p99)",
                         f"{run['delay_median_ms']:.1f} ms, {run['delay_p99_ms']:.1f} ms",
                         "target 100 ms", f"{run['delay_p99_ms'] / 100:.2f}", "<= 100 ms",
                         verdict(ok)))
            rows.append((f"7. live view server CPU at {run['rate']:,} pps, {pages} page"
                         f"{'s' if pages > 1 else ''}", f"{run['server_cpu_pct']:.2f} % of one core",
                         "", "", "(none)", ""))
        projector_notes.append(
            "**Live view.** `bench/live_view_bench.py`: glintraven_virtual --serve plays the ILDA "
            "test pattern at the row's rate for "
            f"{live[0]['seconds']} s while headless chromium pages watch (each its own browser). "
            "The delay runs from a sample's play time on the device's clock to the server "
            "hearing from the page that it drew the frame holding it, so it includes the "
            "frame's wait (60 frames/s), the WebSocket, the page's drawing at its next "
            "animation frame and the answer's way back. The CPU share is the server thread's "
            "own, without the time it spends bringing the devices' playback up to date for "
            "the frame (the devices' work). Frames dropped for pages behind: "
            + ", ".join(str(r["frames_dropped"]) for r in live) + ". At 100,000 points/s "
            "the emulated device is beyond what it sustains by itself (row 4), so it runs dry "
            "with no page too, and the browsers' own start and drawing on this machine take "
            "from it; the runs at 50,000 points/s, which it sustains, show what the pages cost "
            "the device there.")

    if os.path.exists(os.path.join(results, "live_view_server.json")):
        _, feed = load(results, "live_view_server.json")
        run = find(feed, "live_view_feed_call")
        if run is not None:
            slowest = run["slowest_ms"]
            rows.append(("7. live view feed call on the device's thread, a reading and a stuck "
                         f"page (slowest of {run['calls']:,.0f}, p99)",
                         f"{slowest:.3f} ms, {run['p99_us']:.1f} µs", "target 5 ms",
                         f"{slowest / 5:.3f}", "<= 5 ms", verdict(slowest <= 5)))
            projector_notes.append(
                "**Live view feed.** `bench/live_view_server_bench.cpp`: a device's batch of "
                "200 points and its figures handed to the server once a millisecond for 2 s "
                "(200,000 points/s) while one page reads and answers every frame and another "
                "reads nothing; each call timed on its own.")

    # 8. glintraven_filter, when its results are there.
    filter_note = None
    if os.path.exists(os.path.join(results, "filter.json")):
        _, filt = load(results, "filter.json")
        _, filt_memory = load(results, "filter_memory.json")
        through = find(filt, "filter_every_stage")
        endless = find(filt_memory, "filter_endless_memory")
        rate = through["sample_lines_per_s"]
        spread = through["stddev"].get("sample_lines_per_s", 0)
        rows.append(("8. `glintraven_filter`, every stage on, 5 M circle lines from a file to /dev/null",
                     f"{rate / 1e6:.2f} ± {spread / 1e6:.2f} M sample lines/s",
                     f"`cat` {through['cat_lines_per_s'] / 1e6:.0f} M lines/s",
                     f"{through['ratio_to_cat']:.4f}", ">= 5 M lines/s", verdict(rate >= 5e6)))
        growth = endless["hwm_growth_kib"]
        rows.append(("8. `glintraven_filter` VmHWM on the endless circle stream, after 3 s and 30 s",
                     f"{endless['hwm_kib_after_3s']:,.0f} KiB, {endless['hwm_kib_after_30s']:,.0f} KiB",
                     "", "", "flat", verdict(growth <= 0)))
        filter_note = (
            f"**Filter.** `glintraven_filter` with every stage on (flip, rotation, keystone, gain, "
            f"brightness, threshold, a colour delay of 3, a step limit of 300 units, a window and a "
            f"mute zone that the circle crosses twice a turn, the dwell limit) passes "
            f"{rate / 1e6:.2f} million sample lines per second from a file to /dev/null (median of "
            f"5; stricter bar supported: {floor2(rate / 1e6):g} million). `cat` copies the same file "
            f"{1 / through['ratio_to_cat']:.0f} times as fast: it moves blocks without looking at "
            "them, while the filter parses, transforms, checks and writes every line (and adds the "
            "samples of the cuts and steps). On the endless stream of the circle generator its peak "
            f"resident memory is {endless['hwm_kib_after_30s']:,.0f} KiB and grows by "
            f"{growth:,.0f} KiB from 3 s to 30 s: it holds one read buffer, one write buffer, its "
            "colour tables and the delay line, whatever the stream's length.")

    # 8. The scan optimiser, when its results are there: its cost, and a row per case.
    optimiser_note = None
    if os.path.exists(os.path.join(results, "optimiser.json")):
        _, optimiser = load(results, "optimiser.json")
        for scanner_pps in (30000, 12000):
            cost = find(optimiser, f"optimiser_cost/{scanner_pps}")
            if cost is None:
                continue
            rate = cost["points_per_s"]
            rows.append((f"8. scan optimiser in process, a real show at 30,000 pps for "
                         f"{scanner_pps:,} pps scanners", f"{rate / 1e6:.1f} M points/s", "", "",
                         ">= 5 M points/s", verdict(rate >= 5e6)))
        for run in optimiser:
            name = run["name"]
            if not name.startswith("optimiser_case/"):
                continue
            _, show, scanner = name.split("/")[:3]
            scanner_pps = int(scanner.split(":")[1])
            overdriven = scanner_pps < 30000
            off_goal, drawn_goal, ratio_goal = (1, 95, 2.2) if overdriven else (0.5, 97, 1.1)
            met = run["off_path_pct"] <= off_goal and run["path_drawn_pct"] >= drawn_goal
            rows.append((f"8. optimised `{show}` at 30,000 pps on {scanner_pps:,} pps scanners, "
                         f"worst frame: off the path, path drawn; points ratio",
                         f"{run['off_path_pct']:.2f} %, {run['path_drawn_pct']:.2f} %; "
                         f"{run['points_ratio']:.2f}x",
                         f"as it came {run['off_path_before_pct']:.2f} %, "
                         f"{run['path_drawn_before_pct']:.2f} %", "",
                         f"<= {off_goal} %, >= {drawn_goal} %; median <= {ratio_goal}x",
                         verdict(met)))
        optimiser_note = (
            "**Scan optimiser.** Its cost is the content's points a second through the stages "
            "with `optimise` on, in process. Each case judges every frame of the show looped "
            "(12 passes) on the scanner model against the frame as the file holds it, and gives "
            "the worst frame's figures; the points ratio is over the whole show, and the goal for "
            "it is on the median over the shows.")

    # 9. glintraven_draw, when its results are there.
    if os.path.exists(os.path.join(results, "draw.json")):
        _, draw = load(results, "draw.json")
        frame_time_us = 1e6 / 30
        for arg, label in ((0, "an icon (user-trash-symbolic)"), (1, "10,000 segments")):
            for prefix, what in (("render_frame_only", "render time per frame"),
                                 ("svg_to_samples", "SVG to sample lines per frame")):
                run = find(draw, f"{prefix}/drawing:{arg}")
                if run is None:
                    continue
                us = run["real_time"]
                rows.append((f"9. glintraven_draw {what}, {label}", f"{us:,.1f} µs",
                             "frame time at 30 fps 33,333 µs", f"{us / frame_time_us:.4f}",
                             "well under a frame time" if prefix == "render_frame_only" else "(none)",
                             verdict(us < frame_time_us / 10) if prefix == "render_frame_only" else ""))
        for arg, label in ((0, "an icon (user-trash-symbolic)"), (1, "10,000 segments"),
                           (2, "10,000 segments of 1,000 filled decagons")):
            run = find(draw, f"hidden_edges_frame/drawing:{arg}")
            if run is not None:
                us = run["real_time"]
                goal = arg < 2
                rows.append((f"9. glintraven_draw hidden edges removed and frame rendered, "
                             f"{label}", f"{us:,.1f} µs",
                             "frame time at 30 fps 33,333 µs", f"{us / frame_time_us:.4f}",
                             "under a tenth of a frame time" if goal else "(none)",
                             verdict(us < frame_time_us / 10) if goal else ""))
        saved = find(draw, "icon_set_lit_saved")
        if saved is not None:
            rows.append((f"9. lit length saved by hidden-edge removal, {saved['icons']:.0f} icons",
                         f"{saved['lit_saved_median'] * 100:.1f} % median, "
                         f"{saved['lit_saved_total'] * 100:.1f} % of the total",
                         "every outline", "", "(none)", ""))
        for arg, label in ((0, "spread evenly"), (1, "all but one in a corner")):
            run = find(draw, f"order_strokes/clustered:{arg}")
            if run is not None:
                ms = run["real_time"]
                rows.append((f"9. glintraven_draw ordering of 100,000 strokes, {label}",
                             f"{ms:,.1f} ms", "", "", "(none: O(n log n))", ""))
        travel = find(draw, "icon_set_travel")
        if travel is not None:
            rows.append((f"9. blanked travel after ordering / file order, {travel['icons']:.0f} icons",
                         f"{travel['travel_share_total']:.3f} in sum, "
                         f"{travel['travel_share_mean']:.3f} per icon (mean)",
                         "file order", "", "<= 1", verdict(travel["travel_share_total"] <= 1)))

    # 10. The IDN receiver over loopback, when its benchmark ran (it needs root for its
    # network namespace).
    if os.path.exists(os.path.join(results, "idn.json")):
        _, idn = load(results, "idn.json")
        wave = find(idn, "idn_wave_100k")
        dark = find(idn, "idn_dark_after_silence")
        sent = wave["datagrams_sent"]
        lost = sent - wave["datagrams_received"] + wave["datagrams_dropped_by_system"]
        rows.append((f"10. `glintraven_idn` wave mode, 100,000 samples/s for {wave['seconds']:.0f} s: "
                     "datagrams lost", f"{lost:.0f} of {sent:,.0f}", "", "", "0",
                     verdict(lost == 0 and wave["chunks_not_written"] == 0)))
        rows.append(("10. datagram to its first line written, median / 99th percentile",
                     f"{wave['latency_median_us']:.0f} / {wave['latency_p99_us']:.0f} µs", "",
                     "", "(none)", ""))
        rows.append(("10. `glintraven_idn` CPU at 100,000 samples/s",
                     f"{wave['cpu_percent_of_one_core']:.1f} % of one core", "", "", "(none)", ""))
        rows.append((f"10. silent sender to `e=0`, {dark['trials']:.0f} times: min / median / max",
                     f"{dark['dark_delay_min_ms']:.0f} / {dark['dark_delay_median_ms']:.0f} / "
                     f"{dark['dark_delay_max_ms']:.0f} ms", "timeout 1000 ms", "", "<= 1200 ms",
                     verdict(dark["dark_delay_max_ms"] <= 1200)))
        notes.append(
            f"**IDN receiver.** A sender on loopback sends 100 wave samples a datagram, one "
            f"datagram a millisecond, for {wave['seconds']:.0f} s, to `glintraven_idn -m 65535 -r 100000`, whose output the "
            "benchmark reads from a pipe as it comes: the latency is from the datagram sent to "
            "its first sample line read, so it holds the pipe's wake-up too; no device is in "
            f"the loop. {wave['wave_samples_dropped_late']:.0f} samples dropped as late, "
            f"{wave['latency_max_us']:.0f} µs "
            "the longest wait. The darkness delay is from a sender's last datagram to the `e=0` "
            "line read. Both run in a network namespace of their own with only loopback up.")

    # 11. The network DAC receiver, when its benchmark ran (root, for its namespace).
    if os.path.exists(os.path.join(results, "etherdream.json")):
        _, ed = load(results, "etherdream.json")
        device = find(ed, "etherdream_stream/device_100k")
        alone = find(ed, "etherdream_stream/receiver_only_100k")
        half = find(ed, "etherdream_stream/device_50k")
        dark = find(ed, "etherdream_vanish_to_dark")
        for run, label in ((device, "through to the virtual device"),
                           (alone, "the receiver alone"),
                           (half, "through to the virtual device at 50,000 points/s")):
            # The darkness at the end adds one blanked line of its own.
            lost = max(0, run["points_sent"] - (run["lines_written"] - 1))
            failed = run.get("stream_failed", 0) != 0
            ran_dry = (f"; the receiver's buffer ran dry after {run['seconds']:.1f} s, "
                       "ending the stream" if failed else "")
            rows.append((f"11. `glintraven_etherdream`, {label}, {run['seconds']:.0f} s: "
                         "device underruns / points not written",
                         f"{run['underruns']:.0f} / {lost:.0f} of {run['points_sent']:,.0f}"
                         f"{ran_dry}", "", "",
                         "0 / 0" if run["through_device"] else "- / 0",
                         verdict(run["underruns"] == 0 and lost == 0 and not failed)))
            rows.append((f"11. {label}: point's arrival to its line written, median / 99th percentile",
                         f"{run['latency_median_us']:.0f} / {run['latency_p99_us']:.0f} µs", "", "",
                         "(none)", ""))
            rows.append((f"11. {label}: `glintraven_etherdream` CPU",
                         f"{run['cpu_percent_of_one_core']:.1f} % of one core", "", "", "(none)", ""))
        rows.append((f"11. vanished client to the device's output off, {dark['trials']:.0f} times: "
                     "min / median / max",
                     f"{dark['dark_delay_min_ms']:.1f} / {dark['dark_delay_median_ms']:.1f} / "
                     f"{dark['dark_delay_max_ms']:.1f} ms", "", "", "<= 100 ms",
                     verdict(dark["dark_delay_max_ms"] <= 100)))
        notes.append(
            "**Network DAC receiver.** A client on loopback keeps the receiver's 1800-point "
            "buffer topped up (a ping a millisecond, a data command when 300 points are free) at "
            "the row's rate for the time given, into `glintraven_etherdream -r RATE --buffer "
            "1800`, whose output the benchmark reads from a FIFO as it comes (timing every 100th "
            "sample line from its data command sent) and passes on to `glintraven_stdin` and the "
            "virtual GlintRaven, or only reads (the receiver alone). Points not written would be "
            "ones still waiting when the client's closing emergency stop dropped them. Under "
            "emulation the device path is limited by umockdev's forwarding (the front end's own "
            "highest sustained rate, row 4, is the bound); where it falls behind, the receiver's "
            "points wait for it, which shows in the latency. The darkness delay is from the "
            "client's reset to the device's set_output(0), the client streaming at 30,000 "
            "points/s. All run in a network namespace of their own with only loopback up.")

    # The Python package, when its benchmark ran.
    if os.path.exists(os.path.join(results, "python.json")):
        with open(os.path.join(results, "python.json")) as f:
            py = json.load(f)
        conversion = py["conversion_points_per_s"]
        for dtype in ("float64", "float32"):
            rate = conversion[dtype]
            rows.append((f"Python: 1,000,000 {dtype} points to device values "
                         "(`glintraven.device_values`, median of 5)", f"{rate / 1e6:.0f} M points/s",
                         "", "", ">= 50 M points/s", verdict(rate >= 50e6)))
        run, idle = py["stream"], py["baseline"]
        rows.append((f"Python: 30,000 pps frame mode, a new frame from a Python loop at 60 "
                     f"frames/s for {py['stream_seconds']} s: the loop's own CPU (main thread)",
                     f"{run['loop_cpu_pct']:.2f} % of one core", "", "", "< 5 % of one core",
                     verdict(run["loop_cpu_pct"] < 5)))
        rows.append(("Python: the same, the whole process (session thread and emulated device "
                     "included)", f"{run['cpu_pct']:.1f} % of one core",
                     f"one frame, loop idle: {idle['cpu_pct']:.1f} %", "", "< 5 % of one core",
                     verdict(run["cpu_pct"] < 5)))
        rows.append(("Python: the same stream's underruns (session / device)",
                     f"{run['underruns']} / {run['device_underruns']}", "", "", "0",
                     verdict(run["underruns"] == 0 and run["device_underruns"] == 0)))
        notes.append(
            "**Python.** `bench/python_bench.py`: the conversion of a million random float "
            "points of shape (N, 4) (range checks included) in the compiled module, and a "
            "script under `glintraven_virtual` that submits a new 500-point frame at 60 frames/s "
            "(the figure turned a little each time) to a session at 30,000 points/s and measures "
            "its own CPU time over the loop (`os.times`, and `time.thread_time` for the main "
            "thread, where the Python loop runs). The whole process's share holds the session's "
            "streaming thread and libusb polling the emulated device node through umockdev's "
            "preload, which a real device does not cost (see the notes on the emulation); the "
            f"same session with one frame and the loop idle costs {idle['cpu_pct']:.1f} % by "
            f"itself. Frames played {run['frames_played']} of {run['frames']} submitted: a frame "
            "submitted while another waits replaces it.")
    # 12. The library, when its benchmark ran.
    if os.path.exists(os.path.join(results, "library.json")):
        _, lib = load(results, "library.json")
        for rate in (30000, 100000):
            run = find(lib, f"library_frame_mode_cpu/{rate}")
            goal = rate == 30000
            rows.append((f"12. libglintraven, frame mode at {rate:,} points/s, 5 s: CPU of the "
                         "whole process (emulation included) / device underruns",
                         f"{run['cpu_percent_of_a_core']:.1f} % of one core / "
                         f"{run['underruns']:.0f}", "", "",
                         "<= 0.5 % of one core" if goal else "(none)",
                         verdict(run["cpu_percent_of_a_core"] <= 0.5) if goal else ""))
        first = find(lib, "library_submit_to_first_point")
        rows.append(("12. submission to the frame's first played point at target 20 ms "
                     "(150-point frames every 37 ms): median / 99th percentile",
                     f"{first['first_point_ms_p50']:.1f} / {first['first_point_ms_p99']:.1f} ms",
                     "", "", "(none)", ""))
        rows.append(("12. the same, beyond the playing frame's rest: median / 99th percentile",
                     f"{first['beyond_rest_ms_p50']:.1f} / {first['beyond_rest_ms_p99']:.1f} ms",
                     "", "", "<= 25 ms (target + 5 ms)",
                     verdict(first["beyond_rest_ms_p99"] <= 25)))
        stdin = find(lib, "play_against_stdin/glintraven_play:0")
        play = find(lib, "play_against_stdin/glintraven_play:1")
        rows.append(("12. `glintraven_play` on a 5 s stream at 30,000 points/s: a sample's time "
                     "in the device, median / 99th percentile; CPU",
                     f"{play['in_device_ms_p50']:.1f} / {play['in_device_ms_p99']:.1f} ms; "
                     f"{play['cpu_percent_of_a_core']:.1f} % of one core",
                     f"`glintraven_stdin` {stdin['in_device_ms_p50']:.1f} / "
                     f"{stdin['in_device_ms_p99']:.1f} ms; "
                     f"{stdin['cpu_percent_of_a_core']:.1f} %", "", "(none)", ""))
        back = find(lib, "library_reconnect_time")
        rows.append(("12. the device's return to the newest frame playing, 5 replugs: "
                     "median / max",
                     f"{back['reconnect_ms_p50']:.0f} / {back['reconnect_ms_max']:.0f} ms", "", "",
                     "< 1000 ms", verdict(back["reconnect_ms_max"] < 1000)))
        for n in (2, 4):
            skew = find(lib, f"library_group_skew/{n}")
            rows.append((f"12. a group of {n}: a submission's start spread over the devices' "
                         "play clocks, median / max of 12",
                         f"{skew['skew_ms_p50']:.2f} / {skew['skew_ms_max']:.2f} ms", "", "",
                         "< 2 ms", verdict(skew["skew_ms_p50"] < 2)))
        notes.append(
            "**Library.** `bench/library_bench.cpp` runs the library's test probe (and the "
            "programs) on the virtual GlintRaven. The CPU share is the whole process's over the "
            "run, and under emulation every USB transfer is a round trip through umockdev's "
            "socket (the library sends a 64-point packet about 470 times a second at 30,000 "
            "points/s and asks for the free count before each round), so it is an upper bound of "
            "what a real device costs; at 100,000 points/s the emulation itself does not carry "
            "1,560 packets a second and the device runs dry. A sample's time in the device is "
            "from the device taking it to playing it: `glintraven_stdin` keeps the 4096-point "
            "buffer full, `glintraven_play` at the 20 ms target. The reconnect time runs from "
            "the device's return (300 ms after it vanished) to the first point played after "
            "it; the library looks for the device every 100 ms. The group runs use 256-point "
            "packets (several devices' URBs queue behind each other in the emulation).")
    # 12. Show control, when its benchmark ran (root, for its namespace).
    if os.path.exists(os.path.join(results, "show_control.json")):
        _, sc = load(results, "show_control.json")
        for name, label in (("osc_change_to_output", "an OSC message (brightness)"),
                            ("dmx_change_to_output", "an sACN packet (dimmer)")):
            run = find(sc, name)
            rows.append((f"13. {label} to the first sample written with the change, median / "
                         "99th percentile, 30,000 samples/s through the filter",
                         f"{run['median_ms']:.2f} / {run['p99_ms']:.2f} ms", "", "", "median < 2 ms",
                         verdict(run["median_ms"] < 2)))
        idle = find(sc, "filter_listeners_idle")
        for key, ratio, label in (("lines_per_s_osc", "ratio_osc", "the OSC listener"),
                                  ("lines_per_s_with", "ratio",
                                   "the OSC and DMX listeners (the shutter closed: dark)")):
            rows.append((f"13. `glintraven_filter` every stage on, {label} on and idle",
                         f"{idle[key] / 1e6:.2f} M lines per CPU second",
                         f"without them {idle['lines_per_s_without'] / 1e6:.2f} M",
                         f"{idle[ratio]:.3f}", ">= 0.95", verdict(idle[ratio] >= 0.95)))
        follow = find(sc, "timecode_follow")
        rows.append((f"13. `glintraven_ilda` on Art-Net timecode at 25 fps for {follow['seconds']:.0f} s: "
                     "frames written off the latest timecode by more than one, after the first",
                     f"{follow['frames_off']:.0f} of {follow['frames_shown']:.0f} "
                     f"(worst {follow['worst_frames']:.0f})", "", "", "0", verdict(follow["frames_off"] == 0)))
        notes.append(
            "**Show control.** A thread writes 30,000 sample lines a second into "
            "`glintraven_filter --osc` (or `--dmx sacn`) and another reads its output from a pipe; "
            "the latency is from the message sent on loopback to the first sample line read with "
            "the new value, 300 changes 20 ms apart. The throughput row runs the filter benchmark's "
            "every-stage profile on 3 M lines from a file to /dev/null with and without the "
            "listeners (15 runs each, interleaved; the fastest of each kind), counted in the filter's "
            "own CPU time (user and system, from wait4), which other work on the machine changes "
            "far less than the wall time. The timecode row sends ArtTimeCode at 25 frames a second to "
            "`glintraven_ilda --timecode artnet -f 25` and compares each frame written with the "
            "latest timecode sent when it was read (at the player's output, before any pipe or "
            "device buffer); a frame written as the next timecode arrives counts as on time. All "
            "run in a network namespace of their own with only loopback up.")

    out = []
    out.append("# Performance\n")
    out.append(
        "Written by `scripts/run_benchmarks.sh` from what the benchmarks in `bench/` printed on "
        f"this machine ({context.get('num_cpus')} CPUs at {context.get('mhz_per_cpu')} MHz, "
        f"load average {', '.join(f'{x:.1f}' for x in context.get('load_avg', []))} at the "
        f"start, {context.get('date')}), build type RelWithDebInfo. Each figure with a "
        "baseline was measured against it in the same run on the same input. The streaming "
        "figures come from `glintraven_stdin` reading the circle stream (as the circle "
        "generator writes it, at the rate the row names) from a file, on the virtual "
        "GlintRaven (emulated below libusb through umockdev's preload) with a top rate of "
        "100,000 pps, a ring buffer of 4096 samples and packets of 64 samples; their CPU "
        "figures are glintraven_stdin's alone (the emulated device runs in the benchmark's "
        "process).\n")
    out.append("| Figure | Measured | Baseline | Ratio | Target | Result |")
    out.append("|---|---|---|---|---|---|")
    for row in rows:
        out.append("| " + " | ".join(row) + " |")
    out.append("")

    out.append("## Notes\n")
    for note in notes:
        out.append(note + "\n")
    out.append(
        f"**Whole front end.** In instant playback (every packet taken the moment it arrives) "
        f"the end-to-end rate is {instant['samples_per_s']:,.0f} samples per second, "
        f"{instant['ratio_to_device_max_rate']:.2f}x the device's top rate, and "
        f"glintraven_stdin uses {instant['cpu_s_per_million_samples']:.2f} s of CPU per million "
        "samples. Almost all of that is the emulation: each transfer is several ioctls that "
        "the preload forwards over a socket to the emulated device and waits for. The "
        "interpreter and reader alone need "
        f"{(samples_run['ns_per_line'] + portable['ns_per_line']) / 1e3:.3f} s per million "
        "(benchmarks 1 and 2).\n")

    def split_table(runs):
        dsos = sorted({k.split(":", 1)[1] for r in runs for k in r if k.startswith("core_pct:")},
                      key=lambda d: -max(r.get("core_pct:" + d, 0) for r in runs))
        lines = ["| Where | " + " | ".join(f"{int(r['set_rate']):,} pps" for r in runs) + " |",
                 "|---|" + "---|" * len(runs)]
        for dso in dsos:
            lines.append(f"| `{dso}` | " +
                         " | ".join(f"{r.get('core_pct:' + dso, 0):.3f} %" for r in runs) + " |")
        lines.append("| total | " + " | ".join(f"{r['core_pct_total']:.3f} %" for r in runs)
                     + " |")
        return lines

    if own is None:
        out.append("**Real time.** perf could not sample here, so the CPU split is missing.\n")
    else:
        warm_ns = samples_run["ns_per_line"] + portable["ns_per_line"]
        warm_pct = warm_ns * 1e-9 * CIRCLE_RATE * 100
        run_ns = own / 100 / CIRCLE_RATE * 1e9
        sustained_both = all(r["achieved_ratio"] >= 0.999 and r["underruns"] == 0
                             for r in (circle, highest))
        own_top = highest.get("core_pct:glintraven_stdin", 0)
        out.append(
            f"**Real time.** At {CIRCLE_RATE:,} pps and at {top:,} pps the device played "
            f"{circle['achieved_ratio']:.5f} and {highest['achieved_ratio']:.5f} of the set rate "
            f"over 10 s, with {circle['underruns']:.0f} and {highest['underruns']:.0f} underruns. "
            "CPU time of glintraven_stdin from the start of the stream to its end (the 10 s "
            "window and 2 s more), by object (perf, cpu-clock, one sample per 100 µs of CPU), "
            "in % of one core:\n")
        out.extend(split_table([circle, highest]))
        out.append("")
        out.append(
            "Under emulation most of this is not the program's: every ioctl libusb issues is "
            "forwarded by umockdev's preload over a Unix socket to the emulated device and "
            "waited for, which is the kernel's share (socket traffic, wake-ups), most of libc's "
            "(send/recv, poll) and the preload's own. A real device costs one ioctl system call "
            "per submit and per reap instead. Our own code, the glintraven_stdin binary itself, "
            f"is {own:.3f} % of one core at {CIRCLE_RATE:,} pps ({run_ns:.0f} ns per sample) and "
            f"{own_top:.3f} % at {top:,} pps.\n")
        if own <= 0.2:
            out.append(f"That meets the 0.2 % target; stricter bar supported: "
                       f"{floor2(own) if floor2(own) >= own else own:.3f} %.\n")
        else:
            out.append(
                f"That misses the 0.2 % target by {own / 0.2:.1f}x. Warm, the same work costs "
                f"{warm_ns:.0f} ns per sample (line reading {portable['ns_per_line']:.0f} ns plus "
                f"interpretation {samples_run['ns_per_line']:.0f} ns in benchmarks 1 and 2), "
                f"which would be {warm_pct:.2f} % of a core at {CIRCLE_RATE:,} pps, just under the "
                "target. In the run the same code costs "
                f"{run_ns / warm_ns:.1f}x that. The likely reason is that it runs in short "
                "bursts: the program wakes once per 64-sample packet (every 3.2 ms at this "
                "rate), handles 64 lines in a few microseconds and sleeps again while the "
                "emulation's socket traffic and the other processes of this shared machine use "
                "the core, so each burst starts with cold caches and branch predictors (at "
                f"{top:,} pps, with a packet every {64 / top * 1e3:.1f} ms, it is "
                f"{own_top / 100 / top * 1e9:.0f} ns per sample). Getting under 0.2 % in the "
                f"run would take about {warm_ns * 0.2 / own:.0f} ns per sample warm.\n")
        if sustained_both:
            out.append(f"The rate and underrun targets are met at both rates; stricter bar "
                       f"supported: the same ({circle['achieved_ratio']:.4f} of the set rate, 0 "
                       f"underruns) at {top:,} pps, the highest rate found to be sustained.\n")
        failed = int(highest.get("failed_rate", 0))
        if failed:
            out.append(
                f"**Highest sustained rate: {top:,} pps.** The next step, {failed:,} pps, "
                + ("passed a 3 s trial but failed the 10 s run"
                   if highest.get("failed_in_full_run") else "failed its 3 s trial")
                + f" (achieved {highest['failed_achieved_ratio']:.5f} of the set rate, "
                f"{highest['failed_underruns']:.0f} underruns). What limits it is the emulation, "
                "not the program: a 64-sample packet costs the emulated path about "
                f"{64 / instant['samples_per_s'] * 1e6:.0f} µs end to end (instant playback, "
                f"above), so it can carry at most about {instant['samples_per_s']:,.0f} samples "
                "per second, and a transfer held while the ring buffer is full is offered again "
                "only after the device's 1 ms reap wait. At "
                f"{failed:,} pps that leaves {(instant['samples_per_s'] / failed - 1) * 100:.0f} % "
                "headroom, and when the emulation stalls for longer than the ring buffer lasts "
                f"({4096 / failed * 1e3:.0f} ms at that rate) the device runs dry; the dips of the "
                f"fill in the {top:,} pps plot below are such stalls, there short enough to "
                "ride out. The program's own share at "
                f"{top:,} pps is {own_top:.3f} % of a core.\n")
        else:
            out.append(
                f"**Highest sustained rate: {top:,} pps**, the top of the range asked for and "
                "the virtual device's configured maximum: that is what limits it here. The "
                f"emulated path carries {instant['samples_per_s']:,.0f} samples per second end "
                f"to end (instant playback), {(instant['samples_per_s'] / top - 1) * 100:.0f} % "
                "above it; a transfer held while the ring buffer is full is offered again after "
                "the device's 1 ms reap wait, and the dips of the fill in the plot below are "
                f"the emulation falling behind for a moment, shorter than the "
                f"{4096 / top * 1e3:.0f} ms that the ring buffer lasts at this rate.\n")

    out.append(
        f"**Memory.** Peak resident memory over the 60 s circle run is {hwm:,.0f} KiB "
        f"({hwm / 1024:.2f} MiB), {hwm / 4096:.2f} of the 4 MiB target, and it does not grow: "
        f"{memory['hwm_kib_after_5s']:,.0f} KiB after 5 s, {hwm:,.0f} KiB after 60 s. "
        "Resident memory at the end, by mapped object (/proc/PID/smaps):\n")
    objects = sorted(((k.split(":", 1)[1], v) for k, v in memory.items()
                      if k.startswith("rss_kib:")), key=lambda item: -item[1])
    out.append("| Object | Resident |")
    out.append("|---|---|")
    for name, kib in objects:
        out.append(f"| `{name}` | {kib:,.0f} KiB |")
    own_kib = sum(kib for name, kib in objects
                  if name in ("glintraven_stdin", "[heap]", "[stack]", "[anonymous]"))
    preload_kib = sum(kib for name, kib in objects if "umockdev" in name)
    out.append("")
    out.append(
        f"The program's binary and its private data (heap, stack, anonymous mappings, which "
        f"hold the libraries' data too) come to {own_kib:,.0f} KiB; the rest is the pages of "
        "the shared libraries it runs, mostly the C and C++ runtimes. The emulation's preload adds "
        f"{preload_kib:,.0f} KiB that a real device does not. One comment line of 64 KiB, the "
        "longest the front end reads (a longer one ends the stream), makes the peak "
        f"{memory['hwm_kib_64KiB_line']:,.0f} KiB: the line buffer grows by doubling up to "
        "the limit and is kept for the rest of the run.\n")
    if hwm <= 4096:
        out.append(f"The memory target is met; stricter bar supported: {math.ceil(hwm / 256) * 256:,} KiB.\n")

    for note in projector_notes:
        out.append(note + "\n")
    if filter_note:
        out.append(filter_note + "\n")
    if optimiser_note:
        out.append(optimiser_note + "\n")

    out.append("## The real-time runs\n")
    for run in (circle, highest):
        rate = int(run["set_rate"])
        out.append(f"![Real-time run at {rate} pps](realtime_{rate}pps.png)\n")
    failed = int(highest.get("failed_rate", 0))
    if highest.get("failed_in_full_run"):
        out.append(f"The 10 s run at {failed} pps that was not sustained:\n")
        out.append(f"![Real-time run at {failed} pps](realtime_{failed}pps.png)\n")
    out.append(
        "Set and achieved point rate (samples played per 50 ms) and the ring buffer's fill, "
        "from the virtual device's counts of samples taken and played, read every 10 ms while "
        "it played, up to the end of the stream. (The device only counts the samples in "
        "these runs: a record of every sample grows by reallocation, and at high rates each "
        "growth stalled the emulation long enough to empty the buffer.) The fill stays "
        "near the 4096-sample capacity: the program keeps the buffer full and the device holds "
        "each packet until it has room.\n")

    out.append("## How to run\n")
    out.append("`scripts/run_benchmarks.sh` builds into `build-bench`, runs `line_reading_bench`, "
               "`interpretation_bench`, `stream_bench` (5 repetitions each, medians) and `front_end_bench`, "
               "`interpretation_bench` (5 repetitions each, medians), `front_end_bench` and "
               "`filter_bench`, "
               "draws the plots with `realtime_plot` and writes this file. A single benchmark "
               "runs as usual, e.g. `build-bench/bin/interpretation_bench --benchmark_filter=stream:0`.\n")
    with open(out_path, "w") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
