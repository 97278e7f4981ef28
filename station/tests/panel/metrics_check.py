"""What the tests read of /metrics: promtool's verdict on the text, and the
samples parsed into {(name, ((label, value), ...)): value}."""
import re
import subprocess

SAMPLE = re.compile(r'^([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\{(.*)\})? (\S+)$')
LABEL = re.compile(r'([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)"')


def promtool(text):
    """(ok, what promtool said) of `promtool check metrics` on the text."""
    result = subprocess.run(["promtool", "check", "metrics"], input=text, capture_output=True, text=True, timeout=30)
    said = (result.stdout + result.stderr).strip()
    return result.returncode == 0 and not said, said


def samples(text):
    parsed = {}
    for line in text.splitlines():
        if not line or line.startswith("#"):
            continue
        match = SAMPLE.match(line)
        assert match, "not a sample line: %r" % line
        labels = tuple(sorted((k, v.replace('\\"', '"').replace("\\n", "\n").replace("\\\\", "\\"))
                              for k, v in LABEL.findall(match.group(2) or "")))
        parsed[(match.group(1), labels)] = float(match.group(3))
    return parsed


def family(parsed, name):
    """{labels as a dict's sorted items: value} of one metric."""
    return {labels: value for (n, labels), value in parsed.items() if n == name}
