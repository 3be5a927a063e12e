#!/usr/bin/env python3
"""The layer rules that the build's include paths cannot hold by themselves.

The build already keeps the file layer's headers (src/platform/include) off every program's include
path. What a quoted path relative to a file (../platform/...) or an absolute one can still reach,
the compiler itself resolves here: every translation unit of the given builds is preprocessed with
its own compile command (-M), and the headers it really reaches, in whatever spelling, are checked:
  - ktr (src/cli/), the toolkit layer (src/toolkit/) and the window (src/Unit1.*, src/main.cpp)
    reach nothing of the file layer (src/platform/) and of the core only its public headers
    (src/firmware/include/);
  - the toolkit layer reaches of the core only the report interface, the shown texts and the UTF-16
    conversions.
And the core (src/firmware/) uses the C++ standard library only: every include line in it names a
standard header or one of the core's own headers (its sources also the file layer's), which is
checked line by line, since the standard headers themselves reach the system's.
Usage: scripts/check-layers.py ROOT COMPILE_COMMANDS.json...
"""

import json
import os
import re
import shlex
import subprocess
import sys

# The headers of the C++ standard library (C++20) and the C library headers it carries as <c...>.
STANDARD = set("""
algorithm any array atomic barrier bit bitset charconv chrono codecvt compare complex concepts
condition_variable coroutine deque exception execution expected filesystem format forward_list
fstream functional future initializer_list iomanip ios iosfwd iostream istream iterator latch
limits list locale map memory memory_resource mutex new numbers numeric optional ostream queue
random ranges ratio regex scoped_allocator semaphore set shared_mutex source_location span
sstream stack stdexcept stop_token streambuf string string_view syncstream system_error thread
tuple type_traits typeindex typeinfo unordered_map unordered_set utility valarray variant vector
version cassert cctype cerrno cfenv cfloat cinttypes climits clocale cmath csetjmp csignal
cstdarg cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype
""".split())

TOOLKIT_MAY_USE = {"report_lines.h", "messages.h", "utf16.h"}

INCLUDE = re.compile(r'^\s*#\s*include\s*(.*?)\s*(//.*)?$')


def under(path, folder):
    return os.path.commonpath([path, folder]) == folder


def dependencies(entry):
    """The files one translation unit reaches, as the compiler resolves them."""
    arguments = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    kept = []
    skip = False
    for argument in arguments:
        if skip:
            skip = False
            continue
        if argument in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if argument in ("-c", "-MD", "-MMD") or argument.startswith("-o"):
            continue
        kept.append(argument)
    result = subprocess.run(kept + ["-M", "-MG"], cwd=entry["directory"], capture_output=True,
                            text=True)
    if result.returncode != 0:
        sys.exit("check-layers: cannot preprocess %s:\n%s" % (entry["file"], result.stderr))
    names = result.stdout.replace("\\\n", " ").split(":", 1)[1].split()
    return [os.path.realpath(os.path.join(entry["directory"], name)) for name in names]


def check_units(root, database, failures):
    src = os.path.join(root, "src")
    platform = os.path.join(src, "platform")
    core = os.path.join(src, "firmware")
    public = os.path.join(core, "include")
    programs = [os.path.join(src, "cli"), os.path.join(src, "toolkit")]
    window = {os.path.join(src, "Unit1.cpp"), os.path.join(src, "main.cpp")}
    toolkit = os.path.join(src, "toolkit")
    with open(database) as file:
        entries = json.load(file)
    for entry in entries:
        unit = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        if not (unit in window or any(under(unit, folder) for folder in programs)):
            continue
        for reached in dependencies(entry):
            where = os.path.relpath(unit, root)
            if under(reached, platform) or (under(reached, core) and not under(reached, public)):
                failures.append("%s reaches %s: the programs see of the core its public headers "
                                "only, and nothing of the file layer" %
                                (where, os.path.relpath(reached, root)))
            elif (under(unit, toolkit) and under(reached, public) and
                  os.path.basename(reached) not in TOOLKIT_MAY_USE):
                failures.append("%s reaches %s: the toolkit layer uses of the core only %s" %
                                (where, os.path.relpath(reached, root),
                                 ", ".join(sorted(TOOLKIT_MAY_USE))))


def check_core_lines(root, failures):
    core = os.path.join(root, "src", "firmware")
    public = os.path.join(core, "include")
    platform_headers = os.path.join(root, "src", "platform", "include")
    for folder, _, files in os.walk(core):
        for name in sorted(files):
            path = os.path.join(folder, name)
            in_public = under(path, public)
            with open(path, encoding="utf-8") as file:
                for number, line in enumerate(file, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    where = "%s:%d" % (os.path.relpath(path, root), number)
                    named = match.group(1)
                    if named.startswith("<") and named.endswith(">"):
                        if named[1:-1] not in STANDARD:
                            failures.append("%s includes %s: the core uses the C++ standard "
                                            "library only" % (where, named))
                        continue
                    if not (named.startswith('"') and named.endswith('"')):
                        failures.append("%s includes %s: an include the check cannot read" %
                                        (where, named))
                        continue
                    spelled = named[1:-1]
                    homes = [folder, public] + ([] if in_public else [platform_headers])
                    found = [os.path.realpath(os.path.join(home, spelled)) for home in homes
                             if os.path.isfile(os.path.join(home, spelled))]
                    allowed = [public] if in_public else [core, platform_headers]
                    if not found or not any(under(found[0], home) for home in allowed):
                        failures.append("%s includes %s: a public header of the core includes "
                                        "the core's public headers and the standard library only; "
                                        "its sources also the file layer's" % (where, named)
                                        if in_public else
                                        "%s includes %s, which is no header of the core or of "
                                        "the file layer" % (where, named))


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    root = os.path.realpath(sys.argv[1])
    failures = []
    check_core_lines(root, failures)
    for database in sys.argv[2:]:
        check_units(root, database, failures)
    for failure in failures:
        print("check-layers: " + failure)
    if failures:
        sys.exit("check-layers: %d include(s) break the layers" % len(failures))
    print("check-layers: no findings")


if __name__ == "__main__":
    main()
