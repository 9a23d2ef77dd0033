#!/usr/bin/env python3
"""scripts/check-layout on small trees: a tree that keeps the rules passes,
and each breach added to it, however its include is written, fails with that
breach named; so does a layer's library calling into a layer not below it. The trees are built for real (the preprocessor with -MD under
ninja), so the check reads the same records it reads of the agent's builds.

Usage: check_layout_test.py CHECK_LAYOUT NINJA CXX
"""
import os
import subprocess
import sys
import tempfile

CHECK, NINJA, CXX = sys.argv[1:4]

# A tree that keeps every rule, including the allowed forms the rules must
# not mistake for breaches.
CLEAN = {
    "platform/files.h": "",
    "platform/posix/files.cpp": '#include "platform/files.h"\n#include "platform/common/regf.h"\n',
    "platform/common/regf.h": "",
    "platform/win32/win32_util.h": "",
    "cpuid/cpuid.cpp": '#include "platform/files.h"\n',
    "other/iso.h": "",
    "log/log.cpp": '#include "other/iso.h"\n#include "config/paths.h"\n',
    "utils/json.h": '#include "log/logger.h"\n',
    "log/logger.h": "",
    "utils/json.cpp": '#include "utils/json.h"\n',
    "config/paths.h": "",
    "config/config.h": "",
    "config/config.cpp": '#include "config/config.h"\n#include "utils/json.h"\n',
    "plugin/framework/plugin.h": "",
    "plugin/framework/factory.cpp": '#include "plugin/framework/plugin.h"\n#include "config/config.h"\n',
    "plugin/cloud/metaserver.h": '#include "plugin/framework/plugin.h"\n',
    "plugin/cloud/metaserver.cpp": '#include "plugin/cloud/metaserver.h"\n',
    "plugin/plugin_table.h": "",
    "plugin/plugin_table.cpp": '#include "plugin/plugin_table.h"\n#include "plugin/cloud/metaserver.h"\n',
    "main/main_mode.h": "",
    "main/main_mode.cpp": '#include "main/main_mode.h"\n#include "plugin/framework/plugin.h"\n',
    "tools/hivegen/hive_file.h": "",
    "tests/support/test_machine.h": "",
    # Tests may read anything, the backends included.
    "tests/unit/files_test.cpp": '#include "platform/posix/files.cpp"\n#include "tools/hivegen/hive_file.h"\n'
                                 '#include "main/main_mode.h"\n',
}

# (name, files added to the clean tree, the breach the check must print)
BREACHES = [
    ("indented under #if", {"utils/mode.cpp": '#if 1\n  #include "main/main_mode.h"\n#endif\n'},
     "utils/mode.cpp reads main/main_mode.h: utils/ includes main/, which is not below it"),
    ("spaces after the #", {"config/mode.cpp": '#  include "main/main_mode.h"\n'},
     "config/mode.cpp reads main/main_mode.h: config/ includes main/, which is not below it"),
    ("angle brackets", {"log/cfg.cpp": "#include <config/config.h>\n"},
     "log/cfg.cpp reads config/config.h: log/ includes config/, which is not below it"),
    ("a path relative to the file", {"utils/cfg.cpp": '#include "../config/config.h"\n'},
     "utils/cfg.cpp reads config/config.h: utils/ includes config/, which is not below it"),
    ("through a header", {"utils/mode.h": '#include "main/main_mode.h"\n',
                          "utils/mode.cpp": '#include "utils/mode.h"\n'},
     "utils/mode.cpp reads main/main_mode.h: utils/ includes main/, which is not below it"),
    ("a folder of the same rank", {"winservice/host.cpp": '#include "plugin/framework/plugin.h"\n'},
     "winservice/host.cpp reads plugin/framework/plugin.h: winservice/ includes plugin/, which is not below it"),
    ("the framework reaches a plugin", {"plugin/framework/list.cpp": '#include "../cloud/metaserver.h"\n'},
     "plugin/framework/list.cpp reads plugin/cloud/metaserver.h: the plugin framework includes a plugin"),
    ("the framework reaches the table", {"plugin/framework/list.cpp": '#include "plugin/plugin_table.h"\n'},
     "plugin/framework/list.cpp reads plugin/plugin_table.h: the plugin framework includes a plugin"),
    ("a backend reaches the other", {"platform/posix/util.cpp": '#include "platform/win32/win32_util.h"\n'},
     "platform/posix/util.cpp reads platform/win32/win32_util.h: a backend includes the other backend"),
    ("a layer reaches a backend", {"utils/multi.cpp": '#include "platform/common/regf.h"\n'},
     "utils/multi.cpp reads platform/common/regf.h: platform/common/ is private to platform/"),
    ("product code reaches tools", {"utils/hive.cpp": '#include "tools/hivegen/hive_file.h"\n'},
     "utils/hive.cpp reads tools/hivegen/hive_file.h: product code includes tools/"),
    ("product code reaches tests", {"main/run.cpp": '#include "tests/support/test_machine.h"\n'},
     "main/run.cpp reads tests/support/test_machine.h: product code includes tests/"),
]


def make_tree(root, files):
    for path, text in files.items():
        os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
        with open(os.path.join(root, path), "w") as f:
            f.write(text)


def build(root, build_dir, sources):
    """Preprocesses every source under ninja, which keeps each one's
    dependency record as it does for the agent's objects."""
    os.makedirs(build_dir)
    with open(os.path.join(build_dir, "build.ninja"), "w") as f:
        f.write(f"rule cc\n  command = {CXX} -E -MD -MF $out.d -I{root} $in -o $out\n"
                "  depfile = $out.d\n  deps = gcc\n")
        for i, source in enumerate(sorted(sources)):
            f.write(f"build obj{i}.i: cc {os.path.join(root, source)}\n")
    subprocess.run([NINJA, "-C", build_dir], check=True, capture_output=True)


def libraries(build_dir, sources):
    """libbrivel_LAYER.a in `build_dir` from {layer: C++ source}."""
    for layer, text in sources.items():
        source = os.path.join(build_dir, f"{layer}.cpp")
        with open(source, "w") as f:
            f.write(text)
        obj = source + ".o"
        subprocess.run([CXX, "-c", source, "-o", obj], check=True)
        subprocess.run(["ar", "rcs", os.path.join(build_dir, f"libbrivel_{layer}.a"), obj], check=True)


# (name, the layers' libraries, the breach the check must print or None)
CALLS = [
    ("a call into a higher layer",
     {"utils": "int Load(); int Read() { return Load(); }", "config": "int Load() { return 1; }"},
     "utils/ calls Load(), defined in config/, which is not below it"),
    ("a call into a folder of the same rank",
     {"winservice": "int Run(); int Host() { return Run(); }", "plugin": "int Run() { return 1; }"},
     "winservice/ calls Run(), defined in plugin/, which is not below it"),
    ("a call into a lower layer",
     {"config": "int Read(); int Load() { return Read(); }", "utils": "int Read() { return 1; }"}, None),
    ("an inline function both define",
     {"utils": "inline int Twice(int v) { return 2 * v; } int Read() { return Twice(1); }",
      "config": "inline int Twice(int v) { return 2 * v; } int Load() { return Twice(2); }"}, None),
]


def check(root, *build_dirs):
    run = subprocess.run([CHECK, "--source", root, *build_dirs], capture_output=True, text=True)
    return run.returncode, run.stdout.splitlines()


def case(work, name, added):
    """The clean tree with `added`; of a breach case only its own sources
    are built, the clean ones being the clean case's."""
    root = os.path.join(work, name.replace(" ", "_"))
    files = {**CLEAN, **added}
    make_tree(root, files)
    build(root, os.path.join(root, "build"), [p for p in (added or files) if p.endswith(".cpp")])
    return check(root, os.path.join(root, "build"))


def main():
    failures = []
    with tempfile.TemporaryDirectory() as work:
        status, lines = case(work, "clean", {})
        if status != 0 or lines:
            failures.append(f"the clean tree: status {status}, {lines}")
        for name, added, want in BREACHES:
            status, lines = case(work, name, added)
            if status != 1 or lines != ["layout: " + want]:
                failures.append(f"{name}: status {status}, printed {lines}, wanted [{want}]")

        for name, libs, want in CALLS:
            root = os.path.join(work, name.replace(" ", "_"))
            make_tree(root, CLEAN)
            build(root, os.path.join(root, "build"), ["cpuid/cpuid.cpp"])
            libraries(os.path.join(root, "build"), libs)
            status, lines = check(root, os.path.join(root, "build"))
            wanted = ["layout: " + want] if want else []
            if status != (1 if want else 0) or lines != wanted:
                failures.append(f"{name}: status {status}, printed {lines}, wanted {wanted}")

        # A deleted source file's record is left in ninja's log: it is no
        # longer part of the agent.
        root = os.path.join(work, "deleted")
        files = {**CLEAN, "utils/mode.cpp": '#include "main/main_mode.h"\n'}
        make_tree(root, files)
        build(root, os.path.join(root, "build"), [p for p in files if p.endswith(".cpp")])
        os.remove(os.path.join(root, "utils/mode.cpp"))
        status, lines = check(root, os.path.join(root, "build"))
        if status != 0 or lines:
            failures.append(f"a deleted source file: status {status}, {lines}")

        # A build directory without records (not built yet) proves nothing.
        empty = os.path.join(work, "unbuilt")
        os.makedirs(empty)
        open(os.path.join(empty, "build.ninja"), "w").write("rule cc\n  command = true\n")
        status, lines = check(work, empty)
        if status != 2:
            failures.append(f"an unbuilt directory: status {status}, {lines}")

    for failure in failures:
        print("FAIL", failure)
    cases = len(BREACHES) + len(CALLS) + 3
    print(f"{cases - len(failures)} of {cases} cases pass")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
