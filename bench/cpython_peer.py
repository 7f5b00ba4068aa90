#!/usr/bin/env python3
"""The CPython side of the interpreter, calls and sequential-read benchmarks: runs one piece of
work once and prints how long the work alone took. The interpreter's start, this script's
compilation and the compilation of the work's code stay outside the timing.

usage: cpython_peer.py WORK ARGUMENT

  loop-function N   n = 0; for i in range(1, N + 1): n += 1, inside a function (local names)
  loop-module N     the same loop as module-level code (names in the module's dictionary)
  call-module N     N calls lib.p() of a function of another module, from a function
  call-local N      N calls g() of a function defined in the calling function
  read-sum PATH     for line in open(PATH): w, v = line.split(";"); s += int(v)

Prints "peer CPython X.Y.Z", then "ns WALL CPU RESULT": the wall-clock (perf_counter_ns) and
CPU (thread_time_ns) nanoseconds of the work and its result (the count, or the sum).
"""
import platform
import sys
import time
import types

LOOP = """
n = 0
for i in range(1, {n} + 1):
    n += 1
"""

LOOP_FUNCTION = """
def work():
    n = 0
    for i in range(1, {n} + 1):
        n += 1
    return n
"""

CALL_MODULE = """
import lib

def work():
    for i in range(1, {n} + 1):
        lib.p()
    return {n}
"""

CALL_LOCAL = """
def work():
    def g():
        pass
    for i in range(1, {n} + 1):
        g()
    return {n}
"""

READ_SUM = """
def work():
    s = 0
    with open({path!r}) as f:
        for line in f:
            w, v = line.split(";")
            s += int(v)
    return s
"""


def defined(source, **values):
    """The function work of source, compiled in a module of its own."""
    module = {}
    exec(compile(source.format(**values), "work", "exec"), module)
    return module["work"]


def timed(run):
    wall, cpu = time.perf_counter_ns(), time.thread_time_ns()
    result = run()
    cpu, wall = time.thread_time_ns() - cpu, time.perf_counter_ns() - wall
    return wall, cpu, result


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    work, argument = sys.argv[1], sys.argv[2]
    print("peer %s %s" % (platform.python_implementation(), platform.python_version()))
    if work == "loop-module":
        code = compile(LOOP.format(n=int(argument)), "work", "exec")
        module = {}
        wall, cpu, _ = timed(lambda: exec(code, module))
        result = module["n"]
    else:
        if work == "call-module":
            lib = types.ModuleType("lib")
            exec("def p():\n    pass\n", lib.__dict__)
            sys.modules["lib"] = lib
        sources = {"loop-function": LOOP_FUNCTION, "call-module": CALL_MODULE,
                   "call-local": CALL_LOCAL}
        if work == "read-sum":
            run = defined(READ_SUM, path=argument)
        elif work in sources:
            run = defined(sources[work], n=int(argument))
        else:
            sys.exit("cpython_peer.py: unknown work %r" % work)
        wall, cpu, result = timed(run)
    print("ns %d %d %d" % (wall, cpu, result))


if __name__ == "__main__":
    main()
