#!/usr/bin/env python3
"""Writes the generated part of the labelled set of board lines (labelled.txt).

Each line the generator writes is labelled with the telephone numbers it put there, from
what it put there: the label never comes from a search rule. A label is AAA-EEE-FFFF (area
code, exchange, four digits) or EEE-FFFF (a seven-digit number), several joined by commas,
or '-' for a line that holds no number; a tab, then the line as a list would hold it.

    python3 bench/numbers/generate_labelled.py > bench/numbers/generated.txt
"""
import random

rng = random.Random(1981)

HOME = "908"
LOCAL = ["231", "254", "526", "722"]
AREAS = ["908", "908", "201", "609", "732", "215", "503", "714", "312", "805"]

NAMES = ["RCP/M RBBS Westfield, NJ", "The Night Owl", "Garden State Relay", "PMS - Hillside",
         "FORUM-80 Union", "ABBS Apple Group", "Board 11908", "Board 300254", "THE 525 CLUB",
         "Node 15254 Fido", "Harbor RCPM", "CBBS Trenton", "Castle Keep BBS", "Bit Bucket"]
TAILS = ["", "", "*24", "-rb", "-so", " 2400 24hrs", " 300/1200 baud", "  14.4  24hrs F",
         " Up as of 05/19/81", " (Sysop: Ken)", " 1900-2330 wkdys", " $25.00/yr"]


def digits(n):
    return "".join(rng.choice("0123456789") for _ in range(n))


def exchange():
    return rng.choice(LOCAL) if rng.random() < 0.4 else rng.choice("23456789") + digits(2)


def ten_digit(a, e, f):
    """A number with its area code in one of the shapes lists write, as text."""
    shapes = [
        f"({a}) {e}-{f}", f"({a}){e}-{f}", f"( {a} ) {e} {f}", f"{a}-{e}-{f}", f"{a} {e} {f}",
        f"{a}/{e}-{f}", f"{a}.{e}.{f}", f"{a}\t{e}\t{f}", f"({a})\t{e}-{f}", f"1-{a}-{e}-{f}",
        f"1 ({a}) {e}-{f}", f"1 {a} {e} {f}", f"1({a}){e}-{f}", f"{a}{e}{f}", f"1{a}{e}{f}",
        f"({a}) {e} {f}", f"({a}) {e} {f}", f"{a},{e}-{f}", f"{a}.{e}-{f}", f"({a}) {e}.{f}",
        f"1-{a}/{e}-{f}", f"{a}-{e} {f}", f"({a})-{e}-{f}", f"1.{a}.{e}.{f}",
    ]
    return rng.choice(shapes)


def seven_digit(e, f):
    return rng.choice([f"{e}-{f}", f"{e} {f}", f"{e}.{f}"])


def leader(name, width=46):
    return name + "." * max(2, width - len(name))


LOOKALIKES = [
    "110,300,600,720 baud", "300/1200 baud", "1200/2400/9600 bps", "300-1200 baud",
    "14,400 baud", "2400-9600 baud", "FidoNet 1:2606/908", "Fido 1:231/4470",
    "net 1:107/254.7221", "Up as of 05/19/81", "revised 09/14/83", "on line 1994-03-12",
    "since 12/25/1982", "1900-2330 wkdys", "2200-0600 weekdays", "23:00-07:00",
    "hours 0700-2330", "$25.00/yr", "$908.23 a year", "Node 231", "node 15254",
    "Board 11908", "Board 300254", "THE 525 CLUB", "ID 2019082314470", "ref 19082314470123",
    "NJ 08903", "P.O. Box 4417", "v2.231.4470", "640kb on 2 drives", "@ 10 Mb of files",
    "List # 31", "LISTNJ.14b, 03/02/83", "[555-CBBS]", "(011) 44 532 771204",
    "(044) 1 272 6119", "(010) 31302 4471", "#1 is the first board of its kind", "25% off",
    "12 31 1982", "Zone 1 net 231 node 4470", "3.5 Mb, 231.44 Kb", "serial 908-231-44701",
]


def number_label(a, e, f):
    return f"{a}-{e}-{f}" if a else f"{e}-{f}"


def one_line():
    kind = rng.random()
    labels = []
    if kind < 0.22:  # a look-alike alone, or two
        text = rng.choice(LOOKALIKES)
        if rng.random() < 0.4:
            text += "  " + rng.choice(LOOKALIKES)
        return "-", leader(rng.choice(NAMES), 30) + text
    a, e, f = rng.choice(AREAS), exchange(), digits(4)
    if kind < 0.32:  # a seven-digit number
        number = seven_digit(e, f)
        labels.append(number_label("", e, f))
    else:
        number = ten_digit(a, e, f)
        labels.append(number_label(a, e, f))
    style = rng.random()
    if style < 0.45:
        line = leader(rng.choice(NAMES) + ", NJ") + number + rng.choice(TAILS)
    elif style < 0.65:
        line = f"{rng.choice(NAMES)},  {number},  Sysop {rng.choice(['Al', 'Bea', 'Cy'])}.  " \
               + rng.choice(LOOKALIKES)
    elif style < 0.75:
        line = f"{rng.choice(LOOKALIKES)}  {number}  {rng.choice(NAMES)}"
    elif style < 0.82:
        board = rng.choice(["#1", "#2", "#1 ", "#12 "])
        line = leader(rng.choice(NAMES)) + board + f"({a}) {e} {f}"
        labels = [number_label(a, e, f)]
    else:  # two numbers, voice and data
        a2, e2, f2 = rng.choice(AREAS), exchange(), digits(4)
        line = f"{rng.choice(NAMES)} data {number} voice {ten_digit(a2, e2, f2)}"
        labels.append(number_label(a2, e2, f2))
    return ",".join(labels), line


def main():
    seen = set()
    out = []
    while len(out) < 1200:
        label, line = one_line()
        if line in seen:
            continue
        seen.add(line)
        out.append(f"{label}\t{line}")
    print("\n".join(out))


main()
