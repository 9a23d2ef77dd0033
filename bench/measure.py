#!/usr/bin/env python3
"""Runs the benchmarks of bench/run and prints their table.

Usage: measure.py BUILD_DIR RUNS
Each figure stands beside its anchor, measured side by side in the same run
(runs interleaved), as a ratio; figures are medians of RUNS runs.
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, sys.argv[1])
RUNS = int(sys.argv[2])
AGENT = os.path.join(BUILD, "brivel")
SELFUSAGE = os.path.join(BUILD, "bench", "bench_selfusage.so")
SPAWN = os.path.join(BUILD, "bench", "bench_spawn")
FLOOR = os.path.join(BUILD, "bench", "bench_floor")
MIB = 1 << 20
rows = []
missed = []


def row(measure, figure, anchor, ratio, target, met):
    rows.append((measure, figure, anchor, ratio, target, "yes" if met else "NO"))
    if not met:
        missed.append(measure)


def run(argv, executable=None, env=None, cwd=None, selfusage=None):
    """Runs a program to its end through bench_spawn; returns (exit code,
    wall s, peak RSS KiB, user+sys s of it and its children, own user+sys s
    or None)."""
    env = dict(env if env is not None else os.environ)
    if selfusage:
        env["BENCH_CHILD_PRELOAD"] = SELFUSAGE
        env["BENCH_SELFUSAGE_FILE"] = selfusage
    executable = executable or shutil.which(argv[0])
    out = subprocess.run([SPAWN, executable] + argv, env=env, cwd=cwd, capture_output=True, text=True, check=True)
    code, wall, rss, cpu = out.stdout.split()
    own = None
    if selfusage:
        with open(selfusage) as f:
            su, ss, _, _ = (int(x) for x in f.read().split())
        own = (su + ss) / 1e6
    return int(code), float(wall), int(rss), float(cpu), own


def output_of(argv, executable, env, cwd):
    r = subprocess.run(argv, executable=executable, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                       capture_output=True, text=True)
    return r.returncode, r.stdout.strip()


def median(values):
    return statistics.median(values)


def ms(s):
    return "%.1f ms" % (s * 1000)


def mib(kib):
    return "%.1f MiB" % (kib / 1024)


def machine_json(m, settings):
    with open(os.path.join(m, "machine.json"), "w") as f:
        json.dump(settings, f)


# --- the example machine, through the demo ----------------------------------
def build_example_machine(m):
    env = dict(os.environ, BRIVEL_DEMO_BUILD=os.path.relpath(BUILD, ROOT))
    with open(os.path.join(m, "demo.out"), "w") as out:
        rc = subprocess.call([os.path.join(ROOT, "scripts", "demo"), m], env=env, stdout=out,
                             stderr=subprocess.STDOUT)
    if rc != 0:
        sys.exit("bench: the demo failed on the example machine (see %s/demo.out)" % m)


ISO_SETTINGS = {"systemDrive": "x", "agentPath": "X:\\zorvik\\brivel\\brivel_new.exe", "timeScale": 0,
                "serialPort": "com1.log", "hypervisorSignature": "KVMKVMKVM",
                "clockStart": "2026-12-15T09:00:00"}


def bench_iso_call(m):
    """A queue call in the prepared ISO environment: cached configuration, IsoInit done."""
    machine_json(m, ISO_SETTINGS)
    env = dict(os.environ, BRIVEL_MACHINE=m)
    argv = [ISO_SETTINGS["agentPath"], "config", "windowsxxx", "ntp", "10.0.0.1"]
    cache = os.path.join(m, "drives/x/zorvik/brivel/ConfigCache.json")
    if not os.path.isfile(cache):
        sys.exit("bench: the ISO environment holds no cached configuration")
    rc, line = output_of(argv, AGENT, env, m)
    if rc != 0 or line != "0:success":
        sys.exit("bench: the ISO queue call answered %d '%s'" % (rc, line))
    agent, true, python, floor = [], [], [], []
    for _ in range(RUNS):
        agent.append(run(argv, AGENT, env, m))
        true.append(run(["/bin/true"]))
        python.append(run(["python3", "-c", "pass"]))
        floor.append(run([FLOOR]))
    if any(r[0] != 0 for r in agent):
        sys.exit("bench: an ISO queue call failed")
    wall = median([r[1] for r in agent])
    rss = median([r[2] for r in agent])
    anchors = (("/bin/true", true), ("python3 -c pass", python), ("agent's libraries only", floor))
    for n, (name, runs) in enumerate(anchors):
        a = median([r[1] for r in runs])
        row("ISO queue call, wall", ms(wall), "%s %s" % (name, ms(a)), "%.1fx" % (wall / a),
            "<= 3x" if n == 0 else "-", wall <= 3 * a if n == 0 else True)
    cpu = median([r[3] for r in agent])
    for name, runs in anchors:
        a = median([r[3] for r in runs])
        row("ISO queue call, user+sys", ms(cpu), "%s %s" % (name, ms(a)), "%.1fx" % (cpu / a), "-", True)
    for n, (name, runs) in enumerate(anchors):
        a = median([r[2] for r in runs])
        row("ISO queue call, peak RSS", mib(rss), "%s %s" % (name, mib(a)), "%.1fx" % (rss / a),
            "<= 8 MiB" if n == 0 else "-", rss <= 8 * 1024 if n == 0 else True)


def start_metadata(m):
    port_file = os.path.join(m, "bench.metadata.port")
    if os.path.exists(port_file):
        os.unlink(port_file)
    server = subprocess.Popen(["python3", os.path.join(ROOT, "scripts", "demo_metadata"), "127.0.0.2", port_file,
                               os.path.join(m, "bench.metadata.log")])
    for _ in range(100):
        if os.path.exists(port_file) and open(port_file).read().strip():
            return server, int(open(port_file).read())
        time.sleep(0.05)
    server.kill()
    sys.exit("bench: the metadata service did not start")


def bench_later_boot(m):
    """A later boot of the example machine: same instance, same metadata."""
    server, port = start_metadata(m)
    try:
        machine_json(m, {"systemDrive": "c", "agentPath": "C:\\ProgramData\\zorvik\\brivel\\brivel.exe",
                         "timeScale": 0, "serialPort": "com1.log", "hypervisorSignature": "KVMKVMKVM",
                         "clockStart": "2026-12-15T09:05:00", "metadataServer": "127.0.0.2:%d" % port,
                         "localIps": ["127.0.0.2"], "fwcfgDocument": "fwcfg.yaml"})
        env = dict(os.environ, BRIVEL_MACHINE=m)
        argv = ["C:\\ProgramData\\zorvik\\brivel\\brivel.exe", "brivel"]
        report = os.path.join(m, "bench.selfusage")
        boots, true, python, floor = [], [], [], []
        for _ in range(RUNS):
            boots.append(run(argv, AGENT, env, m, selfusage=report))
            true.append(run(["/bin/true"], selfusage=report))
            python.append(run(["python3", "-c", "pass"], selfusage=report))
            floor.append(run([FLOOR], selfusage=report))
    finally:
        server.kill()
        server.wait()
    if any(r[0] != 0 for r in boots):
        sys.exit("bench: a later boot ended non-zero")
    log_dir = os.path.join(m, "drives/c/ProgramData/zorvik/brivel/log")
    text = "".join(open(os.path.join(log_dir, f), errors="replace").read() for f in sorted(os.listdir(log_dir)))
    if text.count("not first start") < RUNS + 1:
        sys.exit("bench: the boots were not later starts")
    own = median([r[4] for r in boots])
    total = median([r[3] for r in boots])
    wall = median([r[1] for r in boots])
    for n, (name, runs) in enumerate((("/bin/true", true), ("python3 -c pass", python),
                                      ("agent's libraries only", floor))):
        a = median([r[4] for r in runs])
        row("later boot, agent's own CPU", ms(own), "%s %s" % (name, ms(a)), "%.1fx" % (own / max(a, 1e-6)),
            "< 20 ms" if n == 0 else "-", own < 0.020 if n == 0 else True)
    row("later boot, with children", ms(total) + " CPU, " + ms(wall) + " wall", "-", "-", "-", True)


def bench_hives(sizes):
    tool = os.path.join(BUILD, "bench", "bench_hive")
    results = {}
    for size in sizes:
        out = subprocess.run([tool, str(size), str(RUNS)], capture_output=True, text=True)
        if out.returncode != 0:
            sys.exit("bench: bench_hive %d: %s" % (size, out.stderr.strip()))
        results[size] = {f[0]: (float(f[1]), int(f[2])) for f in (line.split() for line in out.stdout.splitlines())}
    first = sizes[0]
    for size in sizes:
        r = results[size]
        for name, label, anchor in (("service_whole", "CreateServiceByReg (mount, call, unmount)", "system_copy"),
                                    ("detect", "guest detection (LoadConfig)", "software_copy")):
            t, hive = r[name]
            a = r[anchor][0]
            # Time per byte against the smallest hive's; timings on a busy
            # machine scatter, so up to 1.5 still counts as linear.
            grow = (t / results[first][name][0]) / (hive / results[first][name][1])
            row("%s, %.0f MiB hive" % (label, hive / MIB), ms(t), "file copy+flush " + ms(a), "%.1fx" % (t / a),
                "< 1 s, growth/size %.2f" % grow, t < 1.0 and (size == first or grow <= 1.5))
        parts = ", ".join("%s %s" % (n.split("_")[1], ms(r[n][0])) for n in
                          ("service_mount", "service_create", "service_unmount"))
        row("  of which, %.0f MiB" % (r["service_whole"][1] / MIB), parts, "-", "-", "-", True)
    # The SYSTEM hive Windows wrote (tests/data/realdata), beside the
    # generated ones: its layout, not only its size, is the field's.
    out = subprocess.run([tool, "real", str(RUNS)], capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit("bench: bench_hive real: %s" % out.stderr.strip())
    r = {f[0]: (float(f[1]), int(f[2])) for f in (line.split() for line in out.stdout.splitlines())}
    t, hive = r["service_whole"]
    a = r["system_copy"][0]
    grow = (t / results[first]["service_whole"][0]) / (hive / results[first]["service_whole"][1])
    row("CreateServiceByReg, real SYSTEM hive %.0f MiB" % (hive / MIB), ms(t), "file copy+flush " + ms(a),
        "%.1fx" % (t / a), "< 1 s, growth/size %.2f" % grow, t < 1.0 and grow <= 1.5)
    parts = ", ".join("%s %s" % (n.split("_")[1], ms(r[n][0])) for n in
                      ("service_mount", "service_create", "service_unmount"))
    row("  of which, real %.0f MiB" % (hive / MIB), parts, "-", "-", "-", True)


def bench_exe_size():
    exe = os.environ.get("BENCH_WIN32_EXE") or os.path.join(ROOT, "build", "win32", "brivel.exe")
    if not os.path.isfile(exe):
        row("release brivel.exe (i686)", "not built", "-", "-", "<= 4 MiB", False)
        return
    size = os.path.getsize(exe)
    posix = os.path.getsize(AGENT)
    row("release brivel.exe (i686)", mib(size / 1024), "posix agent " + mib(posix / 1024),
        "%.2fx" % (size / posix), "<= 4 MiB", size <= 4 * MIB)


def bench_log():
    out = subprocess.run([os.path.join(BUILD, "bench", "bench_log"), "100000", str(RUNS)], capture_output=True,
                         text=True)
    if out.returncode != 0:
        sys.exit("bench: bench_log: %s" % out.stderr.strip())
    r = {f[0]: (float(f[1]), int(f[2])) for f in (line.split() for line in out.stdout.splitlines())}
    rate, size = r["log"]
    plain = r["write"][0]
    row("logger to the daily file", "%.0f records/s" % rate, "write() %.0f/s" % plain, "%.2fx" % (rate / plain),
        "-", True)


def print_table():
    head = ("measure", "figure", "anchor (same run)", "ratio", "target", "met")
    widths = [max(len(str(r[i])) for r in rows + [head]) for i in range(len(head))]
    line = lambda r: "| " + " | ".join(str(c).ljust(w) for c, w in zip(r, widths)) + " |"
    print(line(head))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in rows:
        print(line(r))


def main():
    m = tempfile.mkdtemp(prefix="brivel-bench.")
    try:
        print("bench: the example machine (scripts/demo) in %s" % m, file=sys.stderr)
        build_example_machine(m)
        print("bench: ISO-mode queue call", file=sys.stderr)
        bench_iso_call(m)
        print("bench: later boot", file=sys.stderr)
        bench_later_boot(m)
        print("bench: hives", file=sys.stderr)
        bench_hives([5, 20, 50])
        bench_exe_size()
        print("bench: logger", file=sys.stderr)
        bench_log()
    finally:
        if os.environ.get("BENCH_KEEP"):
            print("bench: machine kept in %s" % m, file=sys.stderr)
        else:
            shutil.rmtree(m, ignore_errors=True)
    print("medians of %d runs; %s, %d cores, load %.2f" % (RUNS, time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()),
                                                            os.cpu_count(), os.getloadavg()[0]))
    print_table()
    if missed:
        print("targets missed: " + "; ".join(missed))


main()
