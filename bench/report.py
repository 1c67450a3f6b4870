#!/usr/bin/env python3
"""Prints the benchmark table from a results folder of scripts/bench.sh: inprocess.json and
pcsc.json (Google Benchmark, with repetitions) and instructions.txt ("OP SIDE COUNT" lines).

    bench/report.py RESULTS_DIR
"""
import json, sys
out = sys.argv[1]
def medians(path):
    rows = {}
    for b in json.load(open(path))["benchmarks"]:
        if b.get("aggregate_name") == "median":
            rows[b["run_name"].replace("/real_time", "")] = b
    return rows
ip, pc = medians(out + "/inprocess.json"), medians(out + "/pcsc.json")
# The operations, in the order scripts/bench.sh measured them.
ins, ops = {}, []
for line in open(out + "/instructions.txt"):
    op, side, n = line.split()
    ins[(op, side)] = int(n)
    if op not in ops:
        ops.append(op)
def us(b):
    return b["real_time"] / 1000.0 if b["time_unit"] == "ns" else b["real_time"]
print("| operation | APDUs | allocs (lib / base) | in-process µs (lib / base) | ratio "
      "| instructions (lib / base) | ratio | PC/SC µs (lib / raw) | ratio |")
print("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
for op in ops:
    lib, base = ip["inprocess/" + op], ip["inprocess/" + op + "/baseline"]
    plib, praw = pc["pcsc/" + op], pc["pcsc/" + op + "/raw"]
    il, ib = ins[(op, "library")], ins[(op, "baseline")]
    print("| %s | %d | %.0f / %.0f | %.2f / %.2f | %.2f | %d / %d | %.2f | %.0f / %.0f | %.3f |" % (
        op, round(lib["APDUs"]), lib["allocs"], base["allocs"], us(lib), us(base),
        us(lib) / us(base), il, ib, il / ib, us(plib), us(praw), us(plib) / us(praw)))
print("\nOver PC/SC inside RunInTransaction (a begin and an end more): " + ", ".join(
    "%s %.0f µs (%.3f)" % (op, us(pc["pcsc/" + op + "/transaction"]),
                          us(pc["pcsc/" + op + "/transaction"]) / us(pc["pcsc/" + op]))
    for op in ops) + ".")
send = ip["inprocess/send/ReadBinary128"]
print("\nOne send (READ BINARY of 128 bytes, in-process): %.2f µs, %.2f heap allocations." % (
    us(send), send["allocs"]))
