#!/usr/bin/env python3
"""Turns the JSON output of ormix_bench into one summary of the figures the
manager is held to: a text table and a CSV with the same rows.

    bench_report.py RESULTS.json REPORT.txt REPORT.csv [BEFORE.csv]

With BEFORE.csv, the CSV of an earlier report (bench/before-report.csv is
the one measured on the code before the walk, the channel loops and the
caller-memory tests were made faster), each figure is shown next to its
earlier value.

With repetitions, the best run of each benchmark is used: the shortest time
(and the highest rate for exchanges per second). On a shared machine other
work only ever adds time, and a difference of two figures (what Echange adds
to a direct call) is only meaningful between runs that were not slowed down.
A figure whose
benchmark is missing from the results is reported as missing and makes the
exit status 1; a figure that misses its target is reported as such but is
not an error (the figures depend on the machine).
"""
import csv
import json
import re
import sys

UNIT_SECONDS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
# Parts of a run name that say how it was run, not what it measures.
RUN_OPTIONS = re.compile(r"/(min_time:[^/]*|iterations:[^/]*|repeats:[^/]*|real_time|manual_time)")


# Counters that are times (smaller is better); every other counter kept is a
# rate (larger is better) or a size that does not change between runs.
TIME_COUNTERS = ("per_node", "time_per_node", "added", "direct", "echange")


def load_runs(path):
    """Each benchmark by its plain name (options left out), merged over its
    repetitions: the best time and the best of each counter."""
    with open(path) as f:
        data = json.load(f)
    best = {}
    for run in data.get("benchmarks", []):
        if run.get("run_type") == "aggregate" or run.get("error_occurred"):
            continue
        name = RUN_OPTIONS.sub("", run.get("run_name", run["name"]))
        if name not in best:
            best[name] = dict(run)
            continue
        merged = best[name]
        scale = UNIT_SECONDS[run.get("time_unit", "ns")] / UNIT_SECONDS[merged.get("time_unit", "ns")]
        merged["real_time"] = min(merged["real_time"], run["real_time"] * scale)
        for key in TIME_COUNTERS:
            if key in run:
                merged[key] = min(merged[key], run[key])
        if "items_per_second" in run:
            merged["items_per_second"] = max(merged["items_per_second"], run["items_per_second"])
    return data.get("context", {}), best


class Report:
    def __init__(self, runs):
        self.runs = runs
        self.rows = []
        self.missing = 0

    def run(self, name):
        return self.runs.get(name)

    def seconds(self, name):
        run = self.run(name)
        if run is None:
            return None
        return run["real_time"] * UNIT_SECONDS[run.get("time_unit", "ns")]

    def counter(self, name, key):
        run = self.run(name)
        return None if run is None or key not in run else float(run[key])

    def add(self, group, figure, value, unit, shown, target="", met=None, source=""):
        if value is None:
            self.missing += 1
            self.rows.append([group, figure, "", unit, "missing", target, "n/a", source])
            return
        verdict = "" if met is None else ("met" if met else "MISSED")
        self.rows.append([group, figure, "%.6g" % value, unit, shown, target, verdict, source])


def fmt_time(seconds):
    if seconds is None:
        return ""
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6), ("ns", 1e-9)):
        if seconds >= scale or unit == "ns":
            return "%.3g %s" % (seconds / scale, unit)
    return ""


def ratio(a, b):
    return None if a is None or b is None or b == 0 else a / b


def build(report):
    r = report

    # FindName: cost per node visited on configuration trees of three sizes.
    group = "FindName, name found last"
    per_node = []
    for size in (1000, 10000, 50000):
        name = "BM_FindNameFoundLast/%d" % size
        cost = r.counter(name, "per_node")
        nodes = r.counter(name, "nodes")
        per_node.append(cost)
        shown = "" if cost is None else "%.2f ns per node (%d nodes, %s a search)" % (
            cost * 1e9, nodes, fmt_time(r.seconds(name)))
        target, met = "", None
        if size >= 10000 and cost is not None:
            target, met = "<= 2 ns/node", cost <= 2e-9
        r.add(group, "%s-node tree" % format(size, ","), None if cost is None else cost * 1e9,
              "ns/node", shown, target, met, name)
    spread = None if None in per_node else max(per_node) / min(per_node)
    r.add(group, "spread of the cost per node", spread, "x",
          "" if spread is None else "%.2fx" % spread, "<= 1.5x",
          None if spread is None else spread <= 1.5, "BM_FindNameFoundLast/*")

    # Configuration loading: 255 channels x 4 PADs x 8 LADs x 2 names, a
    # quarter and a sixteenth of that.
    group = "Configuration load"
    per_node = []
    for channels, label in ((16, "1/16 (16 channels)"), (64, "1/4 (64 channels)"),
                            (255, "full (255 channels)")):
        name = "BM_LoadChannelConfig/%d" % channels
        t = r.seconds(name)
        nodes = r.counter(name, "nodes")
        cost = r.counter(name, "time_per_node")
        per_node.append(cost)
        shown = "" if t is None else "%s, %d nodes, %.0f ns per node" % (fmt_time(t), nodes, cost * 1e9)
        target, met = "", None
        if channels == 255 and t is not None:
            target, met = "<= 50 ms", t <= 50e-3
        r.add(group, label, None if t is None else t * 1e3, "ms", shown, target, met, name)
    spread = None if None in per_node else max(per_node) / min(per_node)
    r.add(group, "spread of the time per node", spread, "x",
          "" if spread is None else "%.2fx" % spread, "<= 1.5x",
          None if spread is None else spread <= 1.5, "BM_LoadChannelConfig/*")

    # Full initialisation through channel initialisation and the version check.
    name = "BM_InitialiseLargeInstallation"
    t = r.seconds(name)
    nodes = r.counter(name, "nodes")
    r.add("Full initialisation", "255 channels, one simulated library",
          None if t is None else t * 1e3, "ms",
          "" if t is None else "%s, %d nodes" % (fmt_time(t), nodes), "<= 100 ms",
          None if t is None else t <= 100e-3, name)
    # The same shape of channel on 10 and on 250 channels: the time per node
    # must not grow with the number of channels.
    per_node = []
    for channels in (10, 250):
        name = "BM_InitialiseNodes/channels:%d" % channels
        t = r.seconds(name)
        nodes = r.counter(name, "nodes")
        cost = None if t is None or not nodes else t / nodes
        per_node.append(cost)
        r.add("Full initialisation", "%s nodes (%d channels), per node" % (
                  "?" if nodes is None else format(int(nodes), ","), channels),
              None if cost is None else cost * 1e9, "ns/node",
              "" if cost is None else "%.0f ns per node (%s)" % (cost * 1e9, fmt_time(t)),
              source=name)
    growth = None if None in per_node else per_node[1] / per_node[0]
    r.add("Full initialisation", "growth of the time per node, 1k to 25k nodes", growth, "x",
          "" if growth is None else "%.2fx" % growth, "<= 1.3x",
          None if growth is None else growth <= 1.3, "BM_InitialiseNodes/*")

    # Exchange: the manager against a direct call of the simulated library.
    group = "Exchange overhead"
    direct16 = r.seconds("BM_DirectProExchange/lads:10/bytes:16")
    direct0 = r.seconds("BM_DirectProExchange/lads:10/bytes:0")
    r.add(group, "direct ProExchange, 16 bytes", None if direct16 is None else direct16 * 1e9, "ns",
          fmt_time(direct16), source="BM_DirectProExchange/lads:10/bytes:16")
    for lads, size, direct in ((10, 16, direct16), (10, 0, direct0), (100, 16, direct16),
                               (1000, 16, direct16), (1000, 0, direct0)):
        name = "BM_Echange/lads:%d/bytes:%d" % (lads, size)
        t = r.seconds(name)
        added = None if t is None or direct is None else t - direct
        what = "%d bytes" % size if size else "no bytes (only the length words tested)"
        shown = "" if added is None else "%s added (Echange %s)" % (fmt_time(added), fmt_time(t))
        if size == 16 and lads in (10, 1000):
            # The figures held to a target: the medians of calls timed in
            # turn, which a loaded machine does not blur.
            name = "BM_EchangeAdded/lads:%d/bytes:16" % lads
            added = r.counter(name, "added")
            shown = "" if added is None else "%s added (median Echange %s, direct %s)" % (
                fmt_time(added), fmt_time(r.counter(name, "echange")),
                fmt_time(r.counter(name, "direct")))
        target, met = "", None
        if lads == 10 and size == 16 and added is not None:
            target, met = "<= 1 us", added <= 1e-6
        if lads == 1000 and size == 16 and added is not None:
            target, met = "<= 10 us", added <= 10e-6
        r.add(group, "added by Echange, %s LADs, %s" % (format(lads, ","), what),
              None if added is None else added * 1e9, "ns", shown, target, met, name)
    # The caller's areas and length words in heap memory: asked of the kernel.
    name = "BM_EchangeHeapAreas/lads:10/bytes:16"
    t = r.seconds(name)
    added = None if t is None or direct16 is None else t - direct16
    r.add(group, "added by Echange, 10 LADs, 16 bytes, areas on the heap",
          None if added is None else added * 1e9, "ns",
          "" if added is None else "%s added (Echange %s)" % (fmt_time(added), fmt_time(t)),
          source=name)

    # Overlapping exchanges: 1 ms each, 8 threads on 8 channels against 1.
    group = "Parallel exchange"
    one = r.counter("BM_EchangeParallel/threads:1", "items_per_second")
    eight = r.counter("BM_EchangeParallel/threads:8", "items_per_second")
    r.add(group, "1 thread, 1 channel", one, "exchanges/s",
          "" if one is None else "%.0f exchanges/s" % one, source="BM_EchangeParallel/threads:1")
    r.add(group, "8 threads, 8 channels", eight, "exchanges/s",
          "" if eight is None else "%.0f exchanges/s" % eight, source="BM_EchangeParallel/threads:8")
    scaling = ratio(eight, one)
    r.add(group, "scaling, 8 against 1", scaling, "x",
          "" if scaling is None else "%.2fx" % scaling, ">= 7x",
          None if scaling is None else scaling >= 7, "BM_EchangeParallel/*")

    # Through the service: a served exchange's median beside the in-process
    # one, and eight client threads on eight channels against one.
    group = "Service"
    served = r.counter("BM_EchangeServed/lads:10", "served")
    local = r.counter("BM_EchangeAdded/lads:10/bytes:16", "echange")
    added = None if served is None or local is None else served - local
    r.add(group, "added by the service to Echange, 10 LADs, 16 bytes",
          None if added is None else added * 1e9, "ns",
          "" if added is None else "%s added (median served %s, in-process %s)" % (
              fmt_time(added), fmt_time(served), fmt_time(local)),
          "<= 10 us", None if added is None else added <= 10e-6, "BM_EchangeServed/lads:10")
    one = r.counter("BM_EchangeParallelServed/threads:1", "items_per_second")
    eight = r.counter("BM_EchangeParallelServed/threads:8", "items_per_second")
    r.add(group, "served, 1 client thread, 1 channel", one, "exchanges/s",
          "" if one is None else "%.0f exchanges/s" % one,
          source="BM_EchangeParallelServed/threads:1")
    r.add(group, "served, 8 client threads, 8 channels", eight, "exchanges/s",
          "" if eight is None else "%.0f exchanges/s" % eight,
          source="BM_EchangeParallelServed/threads:8")
    scaling = ratio(eight, one)
    r.add(group, "served scaling, 8 threads against 1", scaling, "x",
          "" if scaling is None else "%.2fx" % scaling, ">= 7x",
          None if scaling is None else scaling >= 7, "BM_EchangeParallelServed/*")

    # Trace dump: one pass against the literal n-th-node walk, and the time
    # a tick holds the gate.
    group = "Trace dump"
    one_pass = r.seconds("BM_TraceDumpOnePass")
    literal = r.seconds("BM_TraceDumpLiteralWalk")
    nodes = r.counter("BM_TraceDumpOnePass", "nodes")
    r.add(group, "one pass, 255 sessions", None if one_pass is None else one_pass * 1e3, "ms",
          "" if one_pass is None else "%s, %d nodes" % (fmt_time(one_pass), nodes), "<= 10 ms",
          None if one_pass is None else one_pass <= 10e-3, "BM_TraceDumpOnePass")
    r.add(group, "literal n-th-node walk", None if literal is None else literal * 1e3, "ms",
          fmt_time(literal), source="BM_TraceDumpLiteralWalk")
    speedup = ratio(literal, one_pass)
    r.add(group, "one pass faster by", speedup, "x", "" if speedup is None else "%.0fx" % speedup,
          source="BM_TraceDumpLiteralWalk / BM_TraceDumpOnePass")
    held = r.seconds("BM_TraceTickGateHeld")
    r.add(group, "gate held by one tick that dumps", None if held is None else held * 1e3, "ms",
          fmt_time(held), "<= 10 ms", None if held is None else held <= 10e-3,
          "BM_TraceTickGateHeld")

    # The call log: the same exported calls with the log off and on. Off is
    # one test per call; on builds a line and hands it to the buffer.
    group = "Call log"
    for call, lines in (("FinExclusivite", "one line"), ("Echange", "two lines")):
        off = r.seconds("BM_CallLog%s/log:0" % call)
        on = r.seconds("BM_CallLog%s/log:1" % call)
        r.add(group, "%s, log off" % call, None if off is None else off * 1e9, "ns",
              fmt_time(off), source="BM_CallLog%s/log:0" % call)
        r.add(group, "%s, log on (%s)" % (call, lines), None if on is None else on * 1e9, "ns",
              fmt_time(on), source="BM_CallLog%s/log:1" % call)
        added = None if off is None or on is None else on - off
        r.add(group, "added by the log to %s" % call, None if added is None else added * 1e9, "ns",
              "" if added is None else "%s a call" % fmt_time(added),
              source="BM_CallLog%s/log:1 - log:0" % call)

    # The service under load: clients connecting, client processes
    # exchanging side by side, its memory after clients that come and go.
    group = "Service under load"
    rate = r.counter("BM_ServiceConnections", "items_per_second")
    r.add(group, "connections (Hello, Welcome, end)", rate, "connections/s",
          "" if rate is None else "%.0f connections/s" % rate, source="BM_ServiceConnections")
    rates = {}
    for clients, delay in ((1, 0), (8, 0), (64, 0), (1, 1), (8, 1)):
        name = "BM_ServiceClients/clients:%d/delay_ms:%d" % (clients, delay)
        rate = rates[(clients, delay)] = r.counter(name, "items_per_second")
        what = "no-op exchanges" if delay == 0 else "1 ms exchanges"
        r.add(group, "%d client process%s, %s" % (clients, "" if clients == 1 else "es", what),
              rate, "exchanges/s", "" if rate is None else "%.0f exchanges/s" % rate,
              source=name)
    scaling = ratio(rates[(8, 1)], rates[(1, 1)])
    r.add(group, "8 client processes on 8 channels against 1", scaling, "x",
          "" if scaling is None else "%.2fx" % scaling, ">= 7x",
          None if scaling is None else scaling >= 7, "BM_ServiceClients/clients:*/delay_ms:1")
    name = "BM_ServiceMemoryAfterChurn"
    first = r.counter(name, "rss_first_kib")
    last = r.counter(name, "rss_last_kib")
    calls = r.counter(name, "calls")
    growth = None if first is None or last is None else last - first
    r.add(group, "service RSS growth over 1 million calls, clients coming and going", growth,
          "KiB", "" if growth is None else "%.0f KiB (%.0f KiB after the first 40,000 calls, "
          "%.0f KiB after %.0f)" % (growth, first, last, calls), "<= 1024 KiB (flat)",
          None if growth is None else growth <= 1024, name)


HEADER = ["group", "figure", "value", "unit", "measured", "target", "verdict", "benchmark"]


def load_before(path):
    """Measured texts of an earlier report's CSV, by group and figure."""
    before = {}
    with open(path, newline="") as f:
        for row in csv.DictReader(f):
            before[(row["group"], row["figure"])] = row["measured"] or row["value"]
    return before


def write_text(path, context, rows, before=None):
    titles = ["Figure", "Measured", "Target", "Verdict"]
    shown = [[row[1], row[4], row[5], row[6]] for row in rows]
    if before is not None:
        titles = ["Figure", "Before", "Measured", "Target", "Verdict"]
        shown = [[row[1], before.get((row[0], row[1]), "not measured"), row[4], row[5], row[6]]
                 for row in rows]
    widths = [max(len(x[i]) for x in shown + [titles]) for i in range(len(titles))]
    lines = ["ORMIX benchmark report",
             "date %s, %s CPUs at %s MHz, load average %s" % (
                 context.get("date", "?"), context.get("num_cpus", "?"),
                 context.get("mhz_per_cpu", "?"),
                 " ".join("%.2f" % x for x in context.get("load_avg", [])) or "?"),
             ""]
    group = None
    for row, cells in zip(rows, shown):
        if row[0] != group:
            group = row[0]
            lines.append("")
            lines.append(group)
            lines.append("  " + "  ".join(h.ljust(w) for h, w in zip(titles, widths)))
        lines.append("  " + "  ".join(c.ljust(w) for c, w in zip(cells, widths)).rstrip())
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def main(argv):
    if len(argv) not in (4, 5):
        sys.stderr.write(__doc__)
        return 2
    context, runs = load_runs(argv[1])
    report = Report(runs)
    build(report)
    before = load_before(argv[4]) if len(argv) == 5 else None
    write_text(argv[2], context, report.rows, before)
    with open(argv[3], "w", newline="") as f:
        writer = csv.writer(f)
        writer.writerow(HEADER)
        writer.writerows(report.rows)
    with open(argv[2]) as f:
        sys.stdout.write(f.read())
    if report.missing:
        sys.stderr.write("%d figure(s) missing from the results\n" % report.missing)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
