#!/usr/bin/env python3
"""Times the decimal operations over the operand list the decimal benchmark wrote, with Python's
decimal module (libmpdec) in a 32-digit context, and checks the benchmark's own results against
exact values.

usage: dcb_peer.py OPERANDS RESULTS [--no-check]

OPERANDS holds one pair of decimal texts a line ("a b"); RESULTS one line per checked result,
"op index text" (op "range" for a result out of the Decimal range). Prints "peer ...", then
"ns OP VALUE" per operation (the median of 5 timings, the same loop over plain integers
subtracted) and, unless --no-check, "check OP FAILURES/COUNT". The benchmark runs it once a
round, between its own rounds.
"""
import decimal
import sys
import time
from decimal import Decimal

REPEAT = 5


def median_ns(loop, count):
    times = []
    for _ in range(REPEAT):
        start = time.perf_counter_ns()
        loop()
        times.append(time.perf_counter_ns() - start)
    times.sort()
    return times[REPEAT // 2] / count


def ulp100(value):
    """One unit of the 16th base-100 digit of value."""
    if value == 0:
        return Decimal(0)
    e = 0
    m = abs(value)
    while m >= 1:
        m /= 100
        e += 1
    while m < Decimal("0.01"):
        m *= 100
        e -= 1
    return Decimal(100) ** (e - 16)


def main():
    texts = [line.split() for line in open(sys.argv[1]) if line.strip()]
    results = [line.split() for line in open(sys.argv[2]) if line.strip()]
    print("peer libmpdec %s, Python %s" % (decimal.__libmpdec_version__, sys.version.split()[0]))

    # Exact references: a context wide enough for every sum and product of the operands.
    exact = decimal.Context(prec=400, Emax=999999, Emin=-999999)
    failures = {}
    counts = {}
    check = "--no-check" not in sys.argv[3:]
    for op, index, text in results if check else []:
        if op == "range":  # our operation left the Decimal range: nothing to compare
            counts[op] = counts.get(op, 0) + 1
            continue
        a, b = (Decimal(t) for t in texts[int(index)])
        got = Decimal(text)
        if op == "add":
            want = exact.add(a, b)
        elif op == "sub":
            want = exact.subtract(a, b)
        elif op == "mul":
            want = exact.multiply(a, b)
        elif op == "div":
            want = exact.divide(a, b)
        else:  # parse, format, pack: the value must come back unchanged
            want = a
        counts[op] = counts.get(op, 0) + 1
        # Equal, or within one unit of the 16th base-100 digit where the exact value has more.
        if got != want and (op in ("parse", "format", "pack") or abs(got - want) > ulp100(want)):
            failures[op] = failures.get(op, 0) + 1
    for op in sorted(counts) if check else []:
        print("check %s %d/%d" % (op, failures.get(op, 0), counts[op]))

    decimal.setcontext(decimal.Context(prec=32))
    pairs = [(Decimal(a), Decimal(b)) for a, b in texts]
    ints = [(i + 1, i + 2) for i in range(len(pairs))]
    strs = [a for a, _ in texts]
    n = len(pairs)

    loops = {
        "add": lambda: [a + b for a, b in pairs],
        "sub": lambda: [a - b for a, b in pairs],
        "mul": lambda: [a * b for a, b in pairs],
        "div": lambda: [a / b for a, b in pairs],
        "parse": lambda: [Decimal(s) for s in strs],
        "format": lambda: [str(a) for a, _ in pairs],
    }
    # The list comprehensions of the loops above against the same comprehension over integers.
    base = median_ns(lambda: [a + b for a, b in ints], n)
    for op, loop in loops.items():
        print("ns %s %.2f" % (op, median_ns(loop, n) - base))

    c125, c35, c0125 = Decimal("1.25"), Decimal("3.5"), Decimal("0.125")
    c7, c10001 = Decimal(7), Decimal("1.0001")

    def expression():
        return c125 * c35 + c0125 / c7

    def fac58():
        r = Decimal(1)
        for i in range(58, 1, -1):
            r *= i
        return r

    def cnp():
        r = Decimal(1)
        for i in range(1, 51):
            r = r * (100 - i + 1) / i
        return r

    def power():
        return c10001 ** 10000

    for name, f, rounds in (("expr", expression, 20000), ("fac58", fac58, 2000),
                            ("cnp", cnp, 2000), ("pow", power, 20000)):
        def loop():
            for _ in range(rounds):
                f()

        def empty():
            for _ in range(rounds):
                pass

        print("ns %s %.2f" % (name, median_ns(loop, rounds) - median_ns(empty, rounds)))


if __name__ == "__main__":
    main()
