#!/usr/bin/env python3
"""Small changes to an acceptance program's source, one at a time.

    mutate.py list <source>               one line per change: id, line, what
    mutate.py write <source> <id> <out>   the source with change <id> made

Changes: each integer literal (0 to 1, 1 to 0, n to n+1; in a loop header
also n to n-1), each comparison operator (< <=, > >=, == !=), and each
check's expression text (a blank inside an argument, the two arguments
swapped). Strings, comments and preprocessor lines are left alone, except
that the arguments of a check may hold a string (base_acceptance). Named
changes (NAMED) add ones that take two edits.
"""
import re
import sys

# Changes that need more than one edit: (test case, old text, new text).
NAMED = [
    ("mA_OUT_0_20, Read_Input_Register",
     "for (__uint8_t i = 13; i <= 16; i++)", "for (__uint8_t i = 14; i <= 17; i++)"),
    ("mA_IN_3_20, Read_Input_Register",
     "for (__uint8_t i = 1; i <= 4; i++)", "for (__uint8_t i = 0; i <= 3; i++)"),
    # n-1 outside a loop header, as a program writer might slip.
    ("Voltage_Input_Mode, Write_Read_Output_Register", "Data = 10001;", "Data = 10000;"),
]


def code_spans(text):
    """(start, end) of the text outside comments, strings, chars and
    preprocessor lines."""
    spans, i, start, n = [], 0, 0, len(text)
    while i < n:
        c = text[i]
        skip_to = None
        if text.startswith("//", i):
            skip_to = text.find("\n", i)
        elif text.startswith("/*", i):
            skip_to = text.find("*/", i) + 2
        elif c == '"' or c == "'":
            j = i + 1
            while text[j] != c:
                j += 2 if text[j] == "\\" else 1
            skip_to = j + 1
        elif c == "#" and (i == 0 or text[i - 1] == "\n"):
            skip_to = text.find("\n", i)
        if skip_to is not None:
            spans.append((start, i))
            i = start = (skip_to if skip_to >= 0 else n)
        else:
            i += 1
    spans.append((start, n))
    return spans


def check_calls(text):
    """(start of first argument, [(arg start, arg end)...]) of every
    ASSERT_EQ / ASSERT_NEAR."""
    for m in re.finditer(r"\bASSERT_(EQ|NEAR)\(", text):
        i = m.end()
        depth, args, arg_start = 0, [], i
        while True:
            c = text[i]
            if c == '"':
                i += 1
                while text[i] != '"':
                    i += 2 if text[i] == "\\" else 1
            elif c == "(":
                depth += 1
            elif c == ")":
                if depth == 0:
                    args.append((arg_start, i))
                    break
                depth -= 1
            elif c == "," and depth == 0:
                args.append((arg_start, i))
                arg_start = i + 1
            i += 1
        yield args


def line_of(text, pos):
    return text.count("\n", 0, pos) + 1


def changes(text):
    """Every change as (description, position, edits); edits are
    (start, end, replacement) on the original text."""
    out = []
    spans = code_spans(text)
    for a, b in spans:
        part = text[a:b]
        for m in re.finditer(r"(?<![\w.])(0[xX][0-9A-Fa-f]+|\d+)(?![\w.])", part):
            lit, pos = m.group(1), a + m.start(1)
            value = int(lit, 0)
            hexa = lit.lower().startswith("0x")
            fmt = (lambda v: "0x%X" % v) if hexa else str
            new = [1] if value == 0 else [0] if value == 1 else [value + 1]
            line_start = text.rfind("\n", 0, pos) + 1
            in_loop = text[line_start:text.find("\n", pos)].lstrip().startswith("for ")
            if in_loop and value > 1:
                new.append(value - 1)
            for v in new:
                out.append(("literal %s -> %s" % (lit, fmt(v)), pos, [(pos, pos + len(lit), fmt(v))]))
        for m in re.finditer(r"<=|>=|==|!=|<(?![<=])|>(?![>=])", part):
            op, pos = m.group(0), a + m.start()
            if op in "<>" and (text[pos - 1] in "<>-" ):
                continue
            swap = {"<=": "<", "<": "<=", ">=": ">", ">": ">=", "==": "!=", "!=": "=="}[op]
            out.append(("operator %s -> %s" % (op, swap), pos, [(pos, pos + len(op), swap)]))
    in_code = lambda p: any(a <= p < b for a, b in spans)
    for args in check_calls(text):
        if not in_code(args[0][0]):
            continue
        for k, (a, b) in enumerate(args[:2]):
            arg = text[a:b]
            # A blank after the first bracket, comma, dot or closing quote
            # that has more text after it changes the text the report shows.
            m = re.search(r'[(,.)](?=\S)', arg.strip())
            if m:
                pos = a + (len(arg) - len(arg.lstrip())) + m.end()
                out.append(("text: blank in argument %d" % (k + 1), pos, [(pos, pos, " ")]))
        (a1, b1), (a2, b2) = args[0], args[1]
        out.append(("text: arguments swapped", a1,
                    [(a1, b1, text[a2:b2]), (a2, b2, text[a1:b1])]))
    for case, old, new in NAMED:
        at = text.find("TEST(%s)" % case)
        pos = text.find(old, at) if at >= 0 else -1
        if pos >= 0:
            out.append(("named: %s: %s" % (case.replace(", ", "."), new), pos, [(pos, pos + len(old), new)]))
    out.sort(key=lambda c: c[1])
    return out


def apply(text, edits):
    for start, end, replacement in sorted(edits, reverse=True):
        text = text[:start] + replacement + text[end:]
    return text


def main(argv):
    if len(argv) >= 3 and argv[1] == "list":
        text = open(argv[2]).read()
        for n, (what, pos, _) in enumerate(changes(text), 1):
            print("%d\t%d\t%s" % (n, line_of(text, pos), what))
        return 0
    if len(argv) == 5 and argv[1] == "write":
        text = open(argv[2]).read()
        found = changes(text)
        n = int(argv[3])
        if n == 0:  # the unchanged source, to check the way changes are built
            found.insert(0, ("unchanged", 0, []))
            n = 1
        elif not 1 <= n <= len(found):
            print("mutate.py: no change %s (1 to %d)" % (argv[3], len(found)), file=sys.stderr)
            return 2
        with open(argv[4], "w") as f:
            f.write(apply(text, found[n - 1][2]))
        return 0
    print(__doc__.strip().splitlines()[2:4] and "usage: mutate.py list <source> | write <source> <id> <out>",
          file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
