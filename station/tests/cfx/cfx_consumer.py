"""The field lists of doc/cfx.md, read from its tables, and the check of a
received CFX message against them: each field listed is there with its
type (an array entry's fields when the array has entries, an object's
when it is not null), and no field that is not listed."""
import re
import uuid

_HEADING = re.compile(r"^### (?:`([^`]+)`|(Envelope))\s*$")
_ROW = re.compile(r"^\| `([^`]+)` \| ([a-z ]+?) \|")
_TIME = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
_DURATION = re.compile(r"^\d{2,}:[0-5]\d:[0-5]\d$")


def field_lists(doc_path):
    """{"Envelope" or MessageName: {path: [type, ...]}}"""
    lists, current = {}, None
    with open(doc_path, encoding="utf-8") as f:
        for line in f:
            heading = _HEADING.match(line)
            if heading:
                current = heading.group(1) or heading.group(2)
                lists[current] = {}
                continue
            if line.startswith("## "):
                current = None
            row = _ROW.match(line)
            if current and row:
                lists[current][row.group(1)] = row.group(2).split(" or ")
    return lists


def _is(kind, value):
    if kind == "string":
        return isinstance(value, str)
    if kind == "integer":
        return isinstance(value, int) and not isinstance(value, bool)
    if kind == "null":
        return value is None
    if kind == "array":
        return isinstance(value, list)
    if kind == "object":
        return isinstance(value, dict)
    if kind == "uuid":
        try:
            return isinstance(value, str) and str(uuid.UUID(value)) == value
        except ValueError:
            return False
    if kind == "time":
        return isinstance(value, str) and bool(_TIME.match(value))
    if kind == "duration":
        return isinstance(value, str) and bool(_DURATION.match(value))
    raise AssertionError("doc/cfx.md: unknown type " + kind)


def _present(value, prefix=""):
    """(path, value) of every field, entries of arrays as path[]."""
    if isinstance(value, dict):
        for key, item in value.items():
            path = prefix + ("." if prefix else "") + key
            yield path, item
            yield from _present(item, path)
    elif isinstance(value, list):
        for item in value:
            if isinstance(item, (dict, list)):
                yield from _present(item, prefix + "[]")


def _problems(value, fields, where):
    problems = []
    seen = {}
    for path, item in _present(value):
        if path not in fields:
            problems.append("%s: %s is not in doc/cfx.md" % (where, path))
            continue
        if not any(_is(kind, item) for kind in fields[path]):
            problems.append("%s: %s = %r is not %s" % (where, path, item, " or ".join(fields[path])))
        seen.setdefault(path, []).append(item)
    for path in fields:
        parent = path.rsplit(".", 1)[0] if "." in path else ""
        if path in seen:
            continue
        # Required where its parent is there and holds something.
        if not parent:
            problems.append("%s: %s is missing" % (where, path))
            continue
        holder = parent[:-2] if parent.endswith("[]") else parent
        holders = seen.get(holder, []) if holder in fields else []
        if any(h for h in holders if h not in (None, [], {})):
            problems.append("%s: %s is missing" % (where, path))
    return problems


def check(message, lists):
    """The problems of one message (a list of lines; empty: none)."""
    name = message.get("MessageName") if isinstance(message, dict) else None
    if name not in lists:
        return ["%r is not a message of doc/cfx.md" % name]
    envelope = dict(message)
    if isinstance(envelope.get("MessageBody"), dict):
        envelope["MessageBody"] = {}  # its fields are the message's own, below
    problems = _problems(envelope, lists["Envelope"], name + " envelope")
    problems += _problems(message.get("MessageBody"), lists[name], name)
    return problems
