#!/usr/bin/env python3
"""Generates src/values/casemap_table.inc, the Unicode 3.1.0 case data of toupper_u/tolower_u.

Reads UnicodeData.txt, SpecialCasing.txt and DerivedAge.txt of a current Unicode Character
Database (Debian package unicode-data, /usr/share/unicode) and keeps only what Unicode 3.1.0 had:
a mapping is kept when its source and all its targets were assigned in 3.1 or earlier.

    scripts/gen_casemap.py [UCD directory] [output file]

The generated file is checked in, so the build does not need the package.
"""
import os
import sys

UCD = sys.argv[1] if len(sys.argv) > 1 else '/usr/share/unicode'
HERE = os.path.dirname(os.path.abspath(__file__))
OUT = sys.argv[2] if len(sys.argv) > 2 else os.path.join(HERE, '..', 'src', 'values',
                                                          'casemap_table.inc')
VERSION = (3, 1)
BMP = 0x10000

# Mappings of 3.1 that later versions changed to a newer target: added back as they were.
CHANGED_SINCE = {
    'upper': {0x03F2: [0x03A3]},  # GREEK LUNATE SIGMA SYMBOL; 4.0 maps it to U+03F9
    'lower': {},
}
# SpecialCasing entries a later version added for characters 3.1 mapped simply: ignored.
IGNORED_SPECIAL = {
    'lower': {0x0130},  # 3.1 lower-cases U+0130 to U+0069 alone
    'upper': set(),
}
EXPECTED = {'lower': 697, 'upper': 782}

COND_NONE, COND_FINAL, COND_NON_FINAL = 0, 1, 2


def ucd(name):
    for sub in ('', 'auxiliary'):
        path = os.path.join(UCD, sub, name)
        if os.path.exists(path):
            return path
    sys.exit(f'{name} not found under {UCD}')


def data_lines(name):
    with open(ucd(name), encoding='utf-8') as f:
        for line in f:
            line = line.split('#', 1)[0].strip()
            if line:
                yield [x.strip() for x in line.split(';')]


def read_age():
    age = {}
    for f in data_lines('DerivedAge.txt'):
        lo, _, hi = f[0].partition('..')
        major, minor = f[1].split('.')
        for c in range(int(lo, 16), int(hi or lo, 16) + 1):
            age[c] = (int(major), int(minor))
    return age


def read_unicode_data():
    category, simple = {}, {'upper': {}, 'lower': {}}
    first = None
    for f in data_lines('UnicodeData.txt'):
        c = int(f[0], 16)
        if f[1].endswith('First>'):
            first = c
            continue
        for x in range(first if f[1].endswith('Last>') else c, c + 1):
            category[x] = f[2]
        if f[12]:
            simple['upper'][c] = [int(f[12], 16)]
        if f[13]:
            simple['lower'][c] = [int(f[13], 16)]
    return category, simple


def read_special_casing():
    """Unconditional full mappings, and the final-form entries (language rules are left out)."""
    full = {'upper': {}, 'lower': {}}
    final = {'upper': {}, 'lower': {}}
    for f in data_lines('SpecialCasing.txt'):
        c = int(f[0], 16)
        lower = [int(x, 16) for x in f[1].split()]
        upper = [int(x, 16) for x in f[3].split()]
        condition = f[4] if len(f) > 4 else ''
        if not condition:
            full['lower'][c], full['upper'][c] = lower, upper
        elif condition == 'Final_Sigma':
            final['lower'][c], final['upper'][c] = lower, upper
    return full, final


def build_lists(kind, known, simple, full, final):
    """code point -> list of (condition, targets); the last entry is unconditional."""
    lists = {}
    for c in sorted(set(simple[kind]) | set(full[kind])):
        if c >= BMP or not known(c):
            continue
        mapping = None
        if c in full[kind] and c not in IGNORED_SPECIAL[kind] and all(map(known, full[kind][c])):
            mapping = full[kind][c]
        elif c in simple[kind] and all(map(known, simple[kind][c])):
            mapping = simple[kind][c]
        if mapping is None or mapping == [c]:
            continue
        entries = []
        if c in final[kind] and final[kind][c] != mapping and all(map(known, final[kind][c])):
            entries.append((COND_FINAL, final[kind][c]))
        entries.append((COND_NONE, mapping))
        lists[c] = entries
    for c, mapping in CHANGED_SINCE[kind].items():
        lists[c] = [(COND_NONE, mapping)]
    return lists


def three_level(values, ctype, name):
    """Arrays for a lookup keyed by bits 12-15, 5-11 and 0-4; equal blocks are shared."""
    leaves, leaf_ids, mids, mid_ids, top = [], {}, [], {}, []
    for hi in range(16):
        mid = []
        for m in range(128):
            base = (hi << 12) | (m << 5)
            leaf = tuple(values[base:base + 32])
            mid.append(leaf_ids.setdefault(leaf, len(leaves)))
            if mid[-1] == len(leaves):
                leaves.append(leaf)
        mid = tuple(mid)
        top.append(mid_ids.setdefault(mid, len(mids)))
        if top[-1] == len(mids):
            mids.append(mid)
    out = [f'static const uint8_t {name}_top[16] = {{{", ".join(map(str, top))}}};',
           f'static const uint16_t {name}_mid[{len(mids)}][128] = {{']
    for mid in mids:
        out.append('    {' + rows(mid, 16) + '},')
    out.append('};')
    out.append(f'static const {ctype} {name}_leaf[{len(leaves)}][32] = {{')
    for leaf in leaves:
        out.append('    {' + rows(leaf, 16) + '},')
    out.append('};')
    return out


def rows(items, per_row):
    parts = [', '.join(str(x) for x in items[i:i + per_row]) for i in range(0, len(items), per_row)]
    return ('\n     ').join(p + (',' if i < len(parts) - 1 else '') for i, p in enumerate(parts))


def main():
    age = read_age()
    def known(c):
        return c in age and age[c] <= VERSION
    category, simple = read_unicode_data()
    full, final = read_special_casing()

    out = ['// Generated by scripts/gen_casemap.py: Unicode 3.1.0 case data. Do not edit.',
           '// Entries are (condition, target count, targets); a list ends at its unconditional entry.',
           '']
    entries = [(COND_NONE, [])]  # index 0: no list
    index = {}
    lists = {}
    for kind in ('upper', 'lower'):
        lists[kind] = build_lists(kind, known, simple, full, final)
        count = len(lists[kind])
        if count != EXPECTED[kind]:
            sys.exit(f'{kind}: {count} lists, expected {EXPECTED[kind]}')
        values = [0] * BMP
        for c, list_entries in lists[kind].items():
            values[c] = len(entries)
            entries.extend(list_entries)
        index[kind] = values
    if len(entries) >= 1 << 16:
        sys.exit('too many entries for 16-bit indexes')

    context = [0] * BMP
    for c in range(BMP):
        if known(c):
            cat = category.get(c, 'Cn')
            context[c] = 1 if cat in ('Lu', 'Ll', 'Lt') else 2 if cat == 'Mn' else 0

    out.append(f'static constexpr int CASEMAP_UPPER_LISTS = {len(lists["upper"])};')
    out.append(f'static constexpr int CASEMAP_LOWER_LISTS = {len(lists["lower"])};')
    out.append(f'static constexpr int CASEMAP_MAX_TARGETS = {max(len(t) for _, t in entries)};')
    out.append(f'static const case_entry casemap_entries[{len(entries)}] = {{')
    for cond, targets in entries:
        padded = targets + [0] * (3 - len(targets))
        out.append(f'    {{{cond}, {len(targets)}, {{{", ".join(f"0x{t:04X}" for t in padded)}}}}},')
    out.append('};')
    out += three_level(index['upper'], 'uint16_t', 'casemap_upper')
    out += three_level(index['lower'], 'uint16_t', 'casemap_lower')
    out += three_level(context, 'uint8_t', 'casemap_context')
    with open(OUT, 'w', encoding='ascii') as f:
        f.write('\n'.join(out) + '\n')
    print(f'{OUT}: {len(lists["upper"])} upper-case lists, {len(lists["lower"])} lower-case lists, '
          f'{len(entries) - 1} entries')


main()
