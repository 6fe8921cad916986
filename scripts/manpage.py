#!/usr/bin/env python3
"""A man page from a program's --help text, keeping its layout: the usage
lines become the synopsis, a line at the margin between a blank line and
indented lines a heading, indented lines a block shown as written (tables,
the profile example), other lines paragraphs.

  scripts/manpage.py NAME DESCRIPTION SOURCE DATE < help.txt > NAME.1"""
import sys


def escaped(line):
    text = line.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text[:1] in (".", "'") else text


def main():
    name, description, source, date = sys.argv[1:5]
    lines = sys.stdin.read().rstrip("\n").split("\n")
    out = [f'.TH {name.upper()} 1 "{date}" "{source}" "User Commands"',
           ".SH NAME", f"{escaped(name)} \\- {escaped(description)}", ".SH SYNOPSIS"]
    at = 0
    # The usage: "Usage: " and the lines under it.
    while at < len(lines) and lines[at].strip():
        usage = lines[at].strip()
        if usage.startswith("Usage:"):
            usage = usage[len("Usage:"):].strip()
        program, _, rest = usage.partition(" ")
        out += [".br", f"\\fB{escaped(program)}\\fR {escaped(rest)}"]
        at += 1
    out.append(".SH DESCRIPTION")
    block = False  # inside .nf
    for index in range(at, len(lines)):
        line = lines[index]
        following = lines[index + 1] if index + 1 < len(lines) else ""
        indented = line.startswith(" ")
        if not line.strip():
            if block:
                out += [".fi", ".in"]
                block = False
            out.append(".PP")
        elif (not indented and not block and following.startswith(" ") and
              not lines[index - 1].strip()):
            out.append(f".SS {escaped(line)}")
        elif indented or block:
            if not block:
                # From the margin, as in the help text: its columns fit 80.
                out += [".nf", ".in 0"]
                block = True
            out.append(escaped(line))
        else:
            out.append(escaped(line))
    if block:
        out += [".fi", ".in"]
    sys.stdout.write("\n".join(out) + "\n")


main()
