"""Runs for the fixture alarm's tests, as the records generator takes them:
a plan of three cases, started in the last hour."""
import datetime

VOLTAGE = "Voltage_Output_Mode.Write_Read_Voltage"
RELAY = "Relay_Output.Switch"
SETUP = "Setup.Connect"
PLAN_CASES = [SETUP, VOLTAGE, RELAY]
NOW = datetime.datetime.now(datetime.timezone.utc)


def at(minute):
    """A start this many minutes into the last hour (inside the last 24 h)."""
    t = NOW - datetime.timedelta(minutes=60 - minute)
    return t.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (t.microsecond // 1000)


def run(minute, serial, outcome, failed_at=None, station="test-station", plan="gen", cases_of_plan=PLAN_CASES):
    """A run of the three-case plan: passed up to `failed_at`, failed
    there, the rest not run; ERROR and ABORTED runs ran nothing."""
    cases = []
    state = "PASSED"
    for name in cases_of_plan:
        if outcome in ("ERROR", "ABORTED"):
            state = "NOT_RUN"
        elif name == failed_at:
            cases.append([name, "TIMEOUT" if outcome == "TIMEOUT" else "FAILED"])
            state = "NOT_RUN"
            continue
        cases.append([name, state])
    return {"serial": serial, "plan": plan, "started_at": at(minute), "outcome": outcome, "station": station,
            "programs": [{"path": "/opt/tests/gen_acceptance", "outcome": outcome, "cases": cases}]}
