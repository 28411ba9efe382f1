#!/usr/bin/env python3
"""Writes the script-block registration from the block name table (block_names.tsv).

The table holds every internal name in registration order with its editor path, its family and
the class that builds it. Each family becomes one registration function over its rows; rows whose
class is not built yet wait. The table is checked before anything is written: a repeated row or
class id, an id of 0 or -1, or one class on two rows that no "#alias" line pairs stops the build.

usage: gen_block_table.py TABLE OUT.cpp
"""

import sys
import zlib


def fail(table, line, message):
    sys.stderr.write("%s:%d: %s\n" % (table, line, message))
    sys.exit(1)


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def main():
    if len(sys.argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    table, out_path = sys.argv[1], sys.argv[2]
    families, aliases, rows = [], [], []
    with open(table, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line:
                continue
            cells = line.split("\t")
            if cells[0] == "#family":
                if len(cells) != 2 or cells[1] in families:
                    fail(table, number, "bad or repeated family line")
                families.append(cells[1])
                continue
            if cells[0] == "#alias":
                if len(cells) != 3:
                    fail(table, number, "an alias line names two rows")
                aliases.append((int(cells[1]), int(cells[2]), number))
                continue
            if line.startswith("#"):
                continue
            if len(cells) != 5:
                fail(table, number, "a row has five cells: row, name, path, family, class")
            row, name, path, family, cls = cells
            if not row.isdigit():
                fail(table, number, "the row number is not a number")
            if family not in families:
                fail(table, number, "family '%s' has no #family line" % family)
            rows.append((int(row), name, None if path == "-" else path, family, None if cls == "-" else cls, number))

    seen_rows, seen_ids = {}, {}
    for row, name, _, _, _, number in rows:
        if seen_rows and row < max(seen_rows):
            fail(table, number, "row %d out of order" % row)
        if row in seen_rows:
            fail(table, number, "row %d repeats line %d" % (row, seen_rows[row]))
        seen_rows[row] = number
        cid = zlib.crc32(name.encode("utf-8"))
        if cid in (0, 0xFFFFFFFF):
            fail(table, number, "'%s' has the class id 0x%08X" % (name, cid))
        if cid in seen_ids:
            fail(table, number, "'%s' has the class id of line %d" % (name, seen_ids[cid]))
        seen_ids[cid] = number
    by_row = {r[0]: r for r in rows}
    paired = set()
    for first, second, number in aliases:
        if first not in by_row or second not in by_row:
            fail(table, number, "an alias names a missing row")
        paired.add((first, second))
    by_class = {}
    for row, _, _, _, cls, number in rows:
        if cls:
            by_class.setdefault(cls, []).append((row, number))
    for cls, uses in by_class.items():
        if len(uses) == 1:
            continue
        if len(uses) > 2 or (uses[0][0], uses[1][0]) not in paired:
            fail(table, uses[-1][1], "class %s is on rows %s, which no alias pairs" % (cls, [u[0] for u in uses]))

    out = []
    out.append("// Written by vs/registry/gen_block_table.py from vs/registry/block_names.tsv; edit the table.")
    out.append('#include "vs/blocks/block_classes.h"')
    out.append('#include "vs/registry/block_table.h"')
    out.append("")
    second_of = {second: first for first, second, _ in aliases}
    out.append("const block_table_row block_table[] = {")
    for row, name, path, family, cls, _ in rows:
        out.append("    {%d, %s, %s, %s, %s, %d}," % (row, c_string(name), c_string(path) if path else "nullptr",
                                                      c_string(family), "true" if cls else "false",
                                                      second_of.get(row, 0)))
    out.append("};")
    out.append("const uint32_t block_table_size = %d;" % len(rows))
    out.append("")
    for family in families:
        out.append("void register_%s_blocks(block_registry& r) {" % family)
        members = [x for x in rows if x[3] == family and x[4]]
        if not members:
            out.append("    (void)r;")
        for row, name, path, _, cls, _ in members:
            out.append("    r.register_row(%s, %s, block_registrar<%s>);" %
                       (c_string(name), c_string(path) if path else "nullptr", cls))
        out.append("}")
        out.append("")
    out.append("void register_block_families(block_registry& r) {")
    for family in families:
        out.append("    register_%s_blocks(r);" % family)
    out.append("}")
    text = "\n".join(out) + "\n"
    try:
        with open(out_path, encoding="utf-8") as f:
            if f.read() == text:
                return 0
    except OSError:
        pass
    with open(out_path, "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
