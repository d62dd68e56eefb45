#!/usr/bin/env python3
"""Writes the expected transcripts and wire summaries of the fault matrix into expected/:
every scenario of the sensor model (sensor/scenario.cpp), loaded once and loaded twice in
one run. The dialogue, the dots and the wire come from the end-to-end generator
(tests/e2e/make_expected.py); this adds when each fault makes the sensor's reports arrive,
or whether they count, from the scenario's rules and the sensor model's timing.

  expected/cases.txt   one case a line: name|variant|scenario|keys|exit code|arguments
  expected/NAME.out    the whole console output
  expected/NAME.wire   frames the sensor saw (id:bytes), break pulses, images stored, port

Run it again after changing a scenario or a rule: python3 tests/faults/make_expected.py
"""
import importlib.util
import os

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "expected")

_spec = importlib.util.spec_from_file_location(
    "e2e_expected", os.path.join(HERE, "..", "e2e", "make_expected.py"))
e2e = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(e2e)

CHAR, TICK = e2e.CHAR, e2e.TICK
SLOW_BOOT_DELAY = 7000e6  # kSlowBootDelay
DROP_RX_EVERY = 64        # drop-rx loses every 64th byte it receives
LONG_PAYLOAD = 400        # long-frame: payload bytes i * 7 + 1, i = 0 to 399

def long_frame_wire():
    payload = [(i * 7 + 1) & 0xFF for i in range(LONG_PAYLOAD)]
    return 4 + LONG_PAYLOAD + payload.count(0x10)

# Characters the scenario puts on the line ahead of every packet it sends. None of them
# changes how the loader's framer reads the packet that follows: a cut frame or an over-long
# 0x45 frame is dropped or ignored at the next DLE and id, the storm is 128 stuffed DLE pairs,
# a break arrives as one 0x00 byte outside any frame (it takes three character times).
EXTRA_BEFORE = {"cut-frame": 3, "long-frame": long_frame_wire(), "dle-storm": 256,
                "sensor-break": 3}

# How the base generator must treat the sensor's answer to a set packet:
# corrupt-rx flips a bit of payload byte 20 of every frame, so every set packet fails its
# checksum and is rejected after the write delay; drop-rx loses image bytes of every set
# packet (checked against the wire below) and rejects it for its length. noisy-answer
# rejects, but the reject's sub-id arrives with a parity error: the loader takes no byte
# with a line error and drops the packet it belonged to, so to the loader it is a sensor
# that never answers (and it sends no reset command).
BEHAVES_AS = {"corrupt-rx": "reject", "drop-rx": "reject", "noisy-answer": "no-answer"}

# stores-wrong changes an image byte only after accepting, and keeps the checksum bytes as
# sent; no-read differs only in the read request: without ~v both load as the working sensor
# (the base generator knows what each does under ~v).

# Noise (1 to 6 bytes every 50 ms, only while nothing else is sent) can hold a report back
# by at most 6 characters, 0.13 tick; the reports land mid-tick and more than two ticks from
# any dot, so it changes nothing the loader prints.


class FaultSensor(e2e.Sensor):
    def __init__(self, scenario):
        self.scenario = scenario
        super().__init__(BEHAVES_AS.get(scenario, scenario))
        self.extra = EXTRA_BEFORE.get(scenario, 0) * CHAR

    def version_after_break(self):
        # A version report one byte short is not a version report.
        if self.scenario == "drop-bytes":
            return None
        if self.scenario == "slow-boot":
            return -1 + (SLOW_BOOT_DELAY + e2e.VERSION_REPORT_WIRE * CHAR) / TICK
        version = super().version_after_break()
        return None if version is None else version + self.extra / TICK

    def answer_after_set(self, wire):
        answer = super().answer_after_set(wire)
        return None if answer is None else answer + self.extra / TICK

    def read_back_after_request(self, stored):
        back = super().read_back_after_request(stored)
        return None if back is None else back + self.extra / TICK


def lost_bytes(frames):
    """drop-rx: the frames as the sensor received them. Every lost byte must be an image
    byte of a set frame (so the frame keeps its framing and only comes short)."""
    seen, count = [], 0
    for frame_id, wire in frames:
        lost = 0
        for offset in range(wire):
            count += 1
            if count % DROP_RX_EVERY == 0:
                assert frame_id == 0x8E and 6 <= offset < wire - 4, (frame_id, offset)
                lost += 1
        seen.append((frame_id, wire - lost))
    return seen


SCENARIOS = ["default", "none", "reject", "no-answer", "late-answer", "early-version",
             "slow-boot", "binary", "noise", "corrupt-rx", "drop-rx", "drop-bytes", "cut-frame",
             "long-frame", "dle-storm", "sensor-break", "stores-wrong", "no-read", "noisy-answer"]
KEYS = {"once": e2e.GO * 3 + "n", "twice": e2e.GO * 3 + "y" + e2e.GO + e2e.GO * 3 + "n"}
# With ~v every scenario loads once; those whose read-back is wrong or missing also twice,
# the second pass after a sensor that was not reset.
VERIFY_TWICE = ["default", "stores-wrong", "no-read"]


def cases():
    for scenario in SCENARIOS:
        runs = [(passes, keys, []) for passes, keys in KEYS.items()]
        runs.append(("verify_once", KEYS["once"], ["~v"]))
        if scenario in VERIFY_TWICE:
            runs.append(("verify_twice", KEYS["twice"], ["~v"]))
        for passes, keys, args in runs:
            case = e2e.Case(scenario.replace("-", "_") + "_" + passes, scenario=scenario,
                            keys=keys, args=args)
            case.sensor = FaultSensor(scenario)
            yield case


def main():
    os.makedirs(OUT, exist_ok=True)
    with open(os.path.join(OUT, "cases.txt"), "w") as listing:
        listing.write("# name|variant|scenario|keys|exit code|arguments (made by make_expected.py)\n")
        for case in cases():
            text, code = case.run()
            listing.write("|".join([case.name, str(case.variant), case.scenario,
                                    e2e.escape(case.keys), str(code), " ".join(case.args)]) + "\n")
            with open(os.path.join(OUT, case.name + ".out"), "w", newline="") as f:
                f.write(text)
            if case.scenario == "none":
                continue  # nothing on the line sees anything
            frames = lost_bytes(case.frames) if case.scenario == "drop-rx" else case.frames
            with open(os.path.join(OUT, case.name + ".wire"), "w") as f:
                f.write("frames" + "".join(" %02x:%d" % fr for fr in frames) + "\n")
                f.write("breaks %d\n" % case.pulses)
                f.write("stored" + "".join(" " + s for s in case.stored) + "\n")
                f.write("port 9600 8O1\n")


if __name__ == "__main__":
    main()
