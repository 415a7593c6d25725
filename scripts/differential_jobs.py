#!/usr/bin/env python3
"""Generates the batch jobs of scripts/differential.sh: deterministic from the seed, one folder
per job with its input files and the arguments of the program, of the stand-in adapter and of
the reference runs that fill the chip before the job and read it back after it. The options and
the built-in EEPROM types come from the program's own tables, printed by its tool
chipwright-tables (--tables).

Needs nothing beyond the standard library, so that any python3 runs it."""

import argparse
import os
import random
import subprocess
import sys

INTEL, SREC, BINARY = 1, 2, 3
EXTENSIONS = {INTEL: "hex", SREC: "s19", BINARY: "bin"}


def option_row(words):
    """One option row of chipwright-tables after "option NAME": its kind and rule with what the
    rule bounds, as a dict; ValueError when the words are no such row."""
    if words == ["flag"]:
        return {"kind": "flag"}
    if words[:1] != ["value"] or len(words) < 2:
        raise ValueError
    rule = words[1]
    if rule == "text" and len(words) == 3:
        return {"kind": "value", "rule": rule, "max_length": int(words[2])}
    if rule == "file" and len(words) == 2:
        return {"kind": "value", "rule": rule}
    if rule == "number" and len(words) >= 4:
        flags = set(words[4:])
        if not flags <= {"beyond-range-to-end", "zero-is-default", "names-nothing"}:
            raise ValueError
        return {"kind": "value", "rule": rule, "min": int(words[2]), "max": int(words[3]), "flags": flags}
    raise ValueError


def program_tables(program):
    """The program's own tables, as its tool chipwright-tables prints them (the batch options, each
    with its rule and range; the built-in EEPROM types with their chip addresses): (value options
    by name with their rows, types). Any line it cannot read ends the script, naming the line."""
    try:
        listed = subprocess.run([program], capture_output=True, text=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError) as error:
        sys.exit("differential_jobs.py: cannot run %s: %s" % (program, error))
    options, types = {}, []
    for number, line in enumerate(listed.splitlines(), 1):
        words = line.split()
        try:
            if words[0] == "option" and len(words) >= 3:
                options["-" + words[1]] = option_row(words[2:])
            elif words[0] == "type" and len(words) == 7:
                # (name, size, page, bits, usage code, chip addresses)
                types.append((words[1],) + tuple(int(w) for w in words[2:]))
            else:
                raise ValueError
        except (IndexError, ValueError):
            sys.exit("differential_jobs.py: %s line %d is no row of a table: %r" % (program, number, line))
    if not options or not types:
        sys.exit("differential_jobs.py: %s printed no %s" % (program, "options" if not options else "types"))
    return {name: row for name, row in options.items() if row["kind"] == "value"}, types


VALUE_OPTIONS = {}  # set by main() from the program's table: "-name" -> its row


# ---- hex images --------------------------------------------------------------------------


def intel_record(rtype, address, data):
    body = bytes([len(data), (address >> 8) & 0xFF, address & 0xFF, rtype]) + bytes(data)
    checksum = (-sum(body)) & 0xFF
    return ":" + (body + bytes([checksum])).hex().upper()


def write_intel(rng, segments):
    """Intel HEX with random record lengths, addressing by extended linear (04) or extended
    segment (02) records, now and then a start address record."""
    lines = []
    per_record = rng.choice([8, 16, 16, 32, rng.randint(1, 64)])
    highest = max((start + len(data) for start, data in segments), default=0)
    linear = rng.random() < 0.7 or highest > 0x100000
    upper = 0
    for start, data in segments:
        offset = 0
        while offset < len(data):
            address = start + offset
            count = min(per_record, len(data) - offset, 0x10000 - (address & 0xFFFF))
            high = address >> 16
            if high != upper:
                if linear:
                    lines.append(intel_record(4, 0, [high >> 8, high & 0xFF]))
                else:
                    segment = high << 12
                    lines.append(intel_record(2, 0, [segment >> 8, segment & 0xFF]))
                upper = high
            lines.append(intel_record(0, address & 0xFFFF, data[offset : offset + count]))
            offset += count
    if rng.random() < 0.2:
        lines.append(intel_record(5 if linear else 3, 0, [0, 0, 0, 0]))
    lines.append(intel_record(1, 0, []))
    return lines


def srec_record(rtype, address, data, address_bytes):
    body = bytes([address_bytes + len(data) + 1]) + address.to_bytes(address_bytes, "big") + bytes(data)
    checksum = (~sum(body)) & 0xFF
    return "S%d" % rtype + (body + bytes([checksum])).hex().upper()


def write_srec(rng, segments):
    """Motorola S-records: a header, S1/S2/S3 data records (the smallest that fits or wider),
    sometimes a count record, and the matching termination record."""
    highest = max((start + len(data) for start, data in segments), default=0)
    kind = 1 if highest <= 0x10000 else 2 if highest <= 0x1000000 else 3
    kind = rng.randint(kind, 3) if rng.random() < 0.3 else kind
    address_bytes = kind + 1
    lines = [srec_record(0, 0, b"chipwright", 2)]
    per_record = rng.choice([16, 32, rng.randint(1, 64)])
    count = 0
    for start, data in segments:
        for offset in range(0, len(data), per_record):
            lines.append(srec_record(kind, start + offset, data[offset : offset + per_record], address_bytes))
            count += 1
    if rng.random() < 0.3:
        lines.append(srec_record(5, count & 0xFFFF, b"", 2))
    lines.append(srec_record(10 - kind, 0, b"", address_bytes))
    return lines


def random_data(rng, length):
    style = rng.random()
    if style < 0.5:
        return bytes(rng.getrandbits(8) for _ in range(length))
    if style < 0.8:
        pattern = bytes(rng.getrandbits(8) for _ in range(rng.randint(1, 7)))
        return (pattern * (length // len(pattern) + 1))[:length]
    return bytes((i + rng.randint(0, 3)) & 0xFF for i in range(length))


def random_segments(rng, size, binary, too_large=False):
    """Data segments within a chip of size bytes; with too_large some of it lies beyond."""
    if binary:
        length = size + rng.randint(1, 300) if too_large else rng.choice([size, rng.randint(1, size)])
        return [(0, random_data(rng, length))]
    segments = []
    layout = rng.random()
    if layout < 0.3:
        segments.append((0, random_data(rng, size)))
    elif layout < 0.6:
        start = rng.randrange(size)
        segments.append((start, random_data(rng, rng.randint(1, size - start))))
    else:
        cuts = sorted(rng.sample(range(size), min(size, 2 * rng.randint(1, 5))))
        for a, b in zip(cuts[0::2], cuts[1::2]):
            segments.append((a, random_data(rng, b - a + 1)))
    if too_large:
        start = rng.choice([size - rng.randint(1, 16), size, size + rng.randint(0, 3 * size)])
        segments.append((start, random_data(rng, rng.randint(17, 200))))
        segments.sort()
    return segments


def image_text(rng, fmt, segments):
    if fmt == BINARY:
        return segments[0][1] if segments else b""
    lines = write_intel(rng, segments) if fmt == INTEL else write_srec(rng, segments)
    ending = "\r\n" if rng.random() < 0.2 else "\n"
    return (ending.join(lines) + ending).encode()


def spoil(rng, fmt, data):
    """A hex file the loader must refuse: a bad checksum, an unknown record type, a broken
    record, no data at all; (kind, bytes)."""
    if fmt == BINARY:
        return "empty", b""
    lines = data.decode().split("\n")
    data_rows = [i for i, l in enumerate(lines) if (l[:1] == ":" and l[7:9] == "00") or l[:2] in ("S1", "S2", "S3")]
    kind = rng.choice(["checksum", "type", "format", "nodata", "empty"])
    if kind == "empty":
        return kind, b""
    if kind == "nodata":
        return kind, (intel_record(1, 0, []) if fmt == INTEL else srec_record(9, 0, b"", 2)).encode() + b"\n"
    if not data_rows:
        return "nodata", b""
    i = rng.choice(data_rows)
    line = lines[i].rstrip("\r")
    if kind == "checksum":
        last = int(line[-2:], 16) ^ (1 << rng.randrange(8))
        line = line[:-2] + "%02X" % last
    elif kind == "type":
        if fmt == INTEL:
            raw = bytes.fromhex(line[1:-2])
            line = intel_record(rng.choice([6, 7, 0x10]), (raw[1] << 8) | raw[2], raw[4:])
        else:
            line = "S4" + line[2:]
    else:
        where = rng.randrange(1, len(line))
        line = rng.choice([line[1:], line[:where] + "G" + line[where + 1 :], line[: max(3, where)]])
    lines[i] = line + ("\r" if lines[i].endswith("\r") else "")
    return kind, "\n".join(lines).encode()


# ---- jobs --------------------------------------------------------------------------------

FAILURES = ["too_large", "bad_file", "unknown_eeprom", "missing_file", "port_closed", "nack", "unsavable"]


def number_case(cases, row):
    """A number for a number option, drawn from its row: the ends of its range and just beyond,
    far beyond, and the small numbers around 0 (the default where 0 stands for it)."""
    low, high = row["min"], row["max"]
    return cases.choice([low, high, low - 1, high + 1, high * 4 + cases.randint(1, 999), -1, 0, 1])


def option_case(cases, args):
    """Now and then one command-line case: a value left out (last word, or before another
    option), an empty value, a mistyped job word, or a value drawn from an option's row in the
    program's table (a number at or beyond the ends of its range, a text longer than it may be).
    Drawn from a generator of its own, so the jobs stay as they were otherwise."""
    if cases.random() >= 0.25:
        return None
    kind = cases.choice(["value_left_out", "value_last", "value_empty", "job_word", "row_value", "row_value"])
    value_options = [i for i, a in enumerate(args) if a in VALUE_OPTIONS]
    if kind in ("value_left_out", "value_empty") and value_options:
        at = cases.choice(value_options)
        if kind == "value_left_out":
            del args[at + 1]
        else:
            args[at + 1] = ""
        return "%s:%s" % (kind, args[at])
    if kind == "value_last" and value_options:
        at = cases.choice(value_options)
        option = args[at]
        del args[at:at + 2]
        args.append(option)
        return "%s:%s" % (kind, option)
    if kind == "job_word":
        args[0] = cases.choice(["wirte", "raed", "clean", "Write", "CLEAR", "-nowindow"])
        return "%s:%s" % (kind, args[0])
    # Every number and text option, also one the job does not give: the job's file is left to
    # the cases above, which every read and write job gives them.
    varied = {name: row for name, row in VALUE_OPTIONS.items() if row["rule"] in ("number", "text")}
    if not varied:
        return None
    option = cases.choice(sorted(varied))
    row = varied[option]
    if row["rule"] == "number":
        value = str(number_case(cases, row))
    else:
        # Longer than the text may be; empty where it has no bound.
        value = "x" * (row["max_length"] + 1) if row["max_length"] > 0 else ""
    if option in args:
        args[args.index(option) + 1] = value
    else:
        args.extend([option, value])
    return "%s:%s=%s" % (row["rule"], option, value if len(value) <= 20 else "%d characters" % len(value))


def make_job(rng, cases, types, folder):
    name, size, page, bits, usage, addresses = rng.choice(types)
    failure = rng.choice(FAILURES) if rng.random() < 0.3 else "none"
    op = {"too_large": "write", "bad_file": "write", "missing_file": "write", "unsavable": "read"}.get(
        failure, rng.choice(["write", "write", "read", "read", "clear"])
    )
    if failure == "nack" and addresses == 1:
        failure = "none"  # a chip with no chip-enable pins answers every chip address

    strap = rng.randrange(addresses)
    chip_address = strap
    if failure == "nack":
        chip_address = rng.choice([a for a in range(addresses) if a != strap])
    fill = rng.choice([0xFF, 0xFF, 0x00, rng.getrandbits(8)])
    chip = "size=%d,page=%d,bits=%d,usage=%d,strap=%d,fill=0x%02x" % (size, page, bits, usage, strap, fill)
    if name == "24xx1025":
        chip += ",wrap=block"  # its sequential read wraps at the end of the block, not the chip

    inputs = os.path.join(folder, "inputs")
    os.makedirs(inputs)
    options = []  # option pairs of the job, shuffled below
    fmt = rng.choice([INTEL, SREC, BINARY])
    filetype = {INTEL: rng.choice([None, "1"]), SREC: "2", BINARY: "3"}[fmt]
    if rng.random() < 0.05:
        filetype = rng.choice(["1", "2", "3", "0", "4"])  # a type that may not match the file
    described = ["op=" + op, "type=" + name, "failure=" + failure]

    if op == "write":
        filename = "image." + EXTENSIONS[fmt]
        if failure == "missing_file":
            filename = rng.choice(["absent.hex", "nofolder/image.hex"])
        else:
            segments = random_segments(rng, size, fmt == BINARY, failure == "too_large")
            data = image_text(rng, fmt, segments)
            if failure == "bad_file":
                kind, data = spoil(rng, fmt, data)
                described.append("spoilt=" + kind)
            with open(os.path.join(inputs, filename), "wb") as f:
                f.write(data)
        options.append(["-file", filename])
        described.append("format=%d" % fmt)
    elif op == "read":
        filename = "dump." + EXTENSIONS[fmt]
        if failure == "unsavable":
            filename = "nofolder/" + filename
        elif rng.random() < 0.2:
            with open(os.path.join(inputs, filename), "wb") as f:
                f.write(b"old content\n")
            described.append("overwrites")
        options.append(["-file", filename])
        described.append("format=%d" % fmt)
    else:
        if rng.random() < 0.7:
            options.append(["-clearvalue", str(rng.choice([0, 255, rng.randint(0, 1023)]))])
    if filetype is not None and op != "clear":
        options.append(["-filetype", filetype])

    eeprom = name
    if failure == "unknown_eeprom":
        eeprom = rng.choice(["ST24C03", "st24c02x", "24xx1026", "EEPROM"])
    if eeprom != "ST24C512" or rng.random() < 0.5:
        options.append(["-eeprom", eeprom])
    if chip_address != 0 or rng.random() < 0.5:
        options.append(["-chipaddress", str(chip_address)])
    if rng.random() < 0.6:
        options.append(["-baudrate", str(rng.choice([50000, 100000, 200000, 400000, 12345]))])
    options.append(["-ipaddress", "127.0.0.1"])
    options.append(["-port", "@CLOSEDPORT@" if failure == "port_closed" else "@PORT@"])
    if rng.random() < 0.1:
        options.append(["-nocrcerror"])
    options.append(["-nowindow"])
    rng.shuffle(options)
    args = [op] + [a for pair in options for a in pair]
    case = option_case(cases, args)
    if case:
        described.append("case=" + case)

    # The chip's content before the job: half the time filled by a reference write.
    setup = None
    if rng.random() < 0.5:
        with open(os.path.join(folder, "setup.bin"), "wb") as f:
            f.write(random_data(rng, rng.randint(1, size)))
        setup = reference_args("write", name, strap, "setup.bin")
    dump = reference_args("read", name, strap, "chip.bin")

    def lines(path, items):
        with open(os.path.join(folder, path), "w") as f:
            f.write("".join(item + "\n" for item in items))

    lines("args", args)
    lines("standin", ["--chip", chip])
    if setup:
        lines("setup", setup)
    lines("dump", dump)
    lines("describe", [" ".join(described)])
    return described


def reference_args(op, name, strap, filename):
    return [op, "-ipaddress", "127.0.0.1", "-port", "@PORT@", "-eeprom", name, "-chipaddress", str(strap),
            "-file", filename, "-filetype", "3", "-nowindow"]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--jobs", type=int, default=300)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--out")
    parser.add_argument("--tables", required=True, metavar="PROGRAM",
                        help="the program's chipwright-tables, which prints its option and type tables")
    parser.add_argument("--value-options", action="store_true",
                        help="print the options that take a value, one a line, and end")
    options = parser.parse_args()
    global VALUE_OPTIONS
    VALUE_OPTIONS, types = program_tables(options.tables)
    if options.value_options:
        print("\n".join(sorted(VALUE_OPTIONS)))
        return
    if options.out is None:
        parser.error("the argument --out is required")
    mix = {}
    for index in range(options.jobs):
        # One generator per job: a job's files do not depend on how many jobs come before it.
        rng = random.Random("%d/%d" % (options.seed, index))
        cases = random.Random("%d/%d/options" % (options.seed, index))
        described = make_job(rng, cases, types, os.path.join(options.out, "%04d" % index))
        for key in ("op", "failure"):
            value = next(d for d in described if d.startswith(key + "="))
            mix[value] = mix.get(value, 0) + 1
    print("job mix: " + ", ".join("%s %d" % (k, v) for k, v in sorted(mix.items())))


if __name__ == "__main__":
    main()
