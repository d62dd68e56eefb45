#!/usr/bin/env python3
"""Writes the expected console transcripts and wire summaries of the end-to-end cases into
expected/, from the loader's texts and rules and the sensor model's timing, never from a run.

  expected/cases.txt     one case a line: name|variant|scenario|keys|exit code|arguments
  expected/NAME.out      the whole console output of the case
  expected/NAME.wire     what the sensor must have seen: the frames the loader sent, in
                         order (id:bytes on the wire), the number of break pulses, the
                         images it stored, and whether the port was set to 9600 8O1;
                         none with no sensor

Run it again after changing a text or a rule: python3 tests/e2e/make_expected.py
"""
import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "expected")

# ---- Time: the BIOS tick and the sensor model's delays (sensor/sensor.h), in nanoseconds.
TICK = 65536e9 / 1193182
CHAR = (11 * 10**9 + 4800) // 9600
BOOT_DELAY = 725e6
WRITE_DELAY = 1000e6
STORES_WRONG_AT, STORES_WRONG_BIT = 14, 0x01  # kStoresWrongAt, kStoresWrongBit
LATE_WRITE_DELAY = 12000e6  # the late-answer scenario
VERSION_REPORT_WIRE = 15   # 0x45 with a 10-byte payload holding one DLE
ANSWER_WIRE = 5            # 0x8F with the one sub-id byte

# ---- The banner.
STAMPS = {1: ("May 28 1996", "14:11:09"), 2: ("Sep 30 1996", "11:23:48"),
          3: ("Sep 30 1996", "11:19:40"), 4: ("May 28 1996", "14:46:01"),
          5: ("May 28 1996", "14:18:18"), 6: ("Sep 30 1996", "11:34:15")}
COPYRIGHT = "Copyright (c) 1995, 1996 Zolvane Navigation. All rights reserved."

def banner(variant):
    date, time = STAMPS[variant]
    return ("\n" "Zolvane Navigation GPS SEEPROM Configuration Load (QUARNxxx) Program\n"
            + COPYRIGHT
            + "\nVersion %d.%02d, %s - %02d/%02d/%02d, (SysGen:  %s - %s)"
            % (1, 4, "Monday", 9, 12, 95, date, time) + "\n")

HELP = ("\nHELP Information."
        "\nThis program guides the user through a step by step process for"
        "\nloading a serial EPROM configuration on a Zolvane GPS sensor."
        "\n\nTo use this program, type the following command line:"
        "\n\n\tQUARNxxx -cn "
        "\n\nWhere:"
        "\n\tQUARNxxx is the program name, and xxx indicates which version."
        "\n\t-c    is a command line option which allows you to specify which"
        "\n\t      communications port is connected to the GPS. The option is"
        "\n\t      not required and the program will default to COM1"
        "\n\tn     is the parameter required if -c is used. 1=COM1, 2=COM2"
        "\n\nExamples:"
        "\n\tQUARN001          : runs QUARN001.EXE with GPS on COM1 (default)"
        "\n\tQUARN001 -c1      : runs QUARN001.EXE with GPS on COM1"
        "\n\tQUARN001 -c2      : runs QUARN001.EXE with GPS on COM2")

# ---- The images of the six variants and their checksum.
IMAGE1 = bytes.fromhex(
    "01 08 16 30 14 00 00 82 66 08 22 66 08 04 9A 44"
    "64 00 00 00 01 51 27 72 01 C1 30 30 30 30 84 C0"
    "05 00 00 00 00 00 10 10 FF FF FF FF 00 CE 1B 40"
    "00 04 70 00 00 01 00 00 00 00 00 00 00 00 00 00" + " 00" * 48 +
    "00 00 00 00 00 00 00 00 00 06 00 00 05 02")
DIFFS = {  # position: values of variants 1 to 6
    0: "01 01 61 62 61 01", 5: "00 00 81 30 81 30", 6: "00 00 00 60 00 60",
    7: "82 82 84 84 84 84", 8: "66 66 77 66 77 66", 9: "08 08 28 08 28 08",
    10: "22 22 00 11 00 11", 11: "66 66 77 66 66 66", 12: "08 08 28 08 08 08",
    13: "04 04 00 04 04 04", 14: "9A BA 3A BA BA BA", 15: "44 54 54 44 44 54",
    17: "00 06 86 00 00 06", 45: "CE CE DE CE DE CE", 49: "04 00 00 04 04 00",
    121: "06 7F 7D 06 06 7E"}
CHECKSUMS = {1: 0x15E2, 2: 0x366D, 3: 0x26AB, 4: 0xE614, 5: 0x8595, 6: 0x859E}

def image(variant):
    img = bytearray(IMAGE1)
    for pos, values in DIFFS.items():
        img[pos] = int(values.split()[variant - 1], 16)
    return bytes(img)

def checksum(img):
    total = sum(img[2 * k] * 256 + img[2 * k + 1] for k in range(63))
    return (total + 0xA5A5) & 0xFFFF

for v in range(1, 7):
    assert len(image(v)) == 126 and checksum(image(v)) == CHECKSUMS[v], v

VERSION_REQUEST = bytes([0x10, 0x1F, 0x10, 0x03])
MASTER_RESET = bytes([0x10, 0x1E, 0x4B, 0x10, 0x03])
READ_REQUEST = bytes([0x10, 0x8E, 0x11, 0x10, 0x03])
READ_WAIT = 55  # ticks of the read-back wait (~v)

def read_back_frame(stored):
    """The sensor's read-back of the 128 bytes it stores (image and checksum)."""
    return bytes([0x10, 0x8F, 0x11, 0x00, 0x80]) + stored + bytes([0x10, 0x03])

def set_body(img, erase):
    """The 128 bytes a set packet carries: the image and its checksum, or 0xFF only."""
    return b"\xff" * 128 if erase else img + bytes([checksum(img) >> 8, checksum(img) & 0xFF])

def set_frame(img, erase):
    return bytes([0x10, 0x8E, 0x10, 0x00, 0x80]) + set_body(img, erase) + bytes([0x10, 0x03])

def wire_length(frame):
    inner = frame[2:-2]
    return len(frame) + inner.count(0x10)

def send_trace(frame):
    """The platform's debug trace of one frame queued whole."""
    out, doubled = "", 0
    for i, b in enumerate(frame):
        if b == 0x10 and 2 <= i <= len(frame) - 3:
            doubled += 1
            out += "\nDM: Stuf #%d  " % doubled
    out += "\nDM: KOVA message 0x%02x to GPS contained %d bytes" % (frame[1], len(frame) + doubled)
    if frame[1] in (0x8E, 0x8F):
        out += "   (Sub-packet ID = 0x%02X)" % frame[2]
    for k, b in enumerate(frame):
        if k % 16 == 0:
            out += "\n%03XH: " % k
        out += "%02X " % b
    return out + "\n"

# ---- The dialogue.
ESC = "\x1b"
GO = " "  # any key but ESC
PRESS = "\nPress ESC to exit, or any key when you are ready to continue."

def prompt(text, key):
    return "\n" + text + PRESS + key

def question(text, key):
    return "\n" + text + " [Y=yes,N=no]" + key

class Dots:
    """The dot rule: a dot each time the countdown enters a new block of `block` ticks."""
    def __init__(self):
        self.dot_time = 0

    def run(self, values, block):
        out = ""
        for v in values:
            if self.dot_time // block != v // block:
                self.dot_time = v
                out += "."
        return out

def countdown(start, last):
    """TickerTimer values seen by a wait that starts at `start` and stops at `last`."""
    return range(start, last - 1, -1)

class Sensor:
    """When the sensor model's reports reach the loader, in tick periods. Every time is
    relative to a tick the loader is aligned on."""
    def __init__(self, name):
        self.name = name

    def version_after_break(self):
        """Ticks from the end of the break sequence to the arrival of the version report
        (the last pulse ends one period before the sequence does), or None."""
        if self.name in ("none", "early-version"):
            return None
        return -1 + (BOOT_DELAY + VERSION_REPORT_WIRE * CHAR) / TICK

    def version_at_power_on(self):
        """Ticks from power-on to the version report of a sensor that starts binary."""
        if self.name != "binary":
            return None
        return (BOOT_DELAY + VERSION_REPORT_WIRE * CHAR) / TICK

    def answer_after_set(self, wire):
        """Ticks from the start of the set frame to its answer, or None."""
        if self.name in ("none", "no-answer", "early-version"):
            return None
        delay = LATE_WRITE_DELAY if self.name == "late-answer" else WRITE_DELAY
        return (wire * CHAR + delay + ANSWER_WIRE * CHAR) / TICK

    def stores(self, body):
        """What it stores of an accepted set packet's 128 bytes: stores-wrong changes one bit
        of the image and keeps the checksum as sent."""
        if self.name != "stores-wrong":
            return body
        wrong = bytearray(body)
        wrong[STORES_WRONG_AT] ^= STORES_WRONG_BIT
        return bytes(wrong)

    def read_back_after_request(self, stored):
        """Ticks from the start of the read request to the end of its read-back, or None.
        The sensor answers as the request's last byte arrives."""
        if self.name == "no-read":
            return None
        return (len(READ_REQUEST) + wire_length(read_back_frame(stored))) * CHAR / TICK

class Case:
    def __init__(self, name, variant=1, scenario="default", args=(), keys=""):
        self.name, self.variant, self.scenario = name, variant, scenario
        self.args, self.keys = list(args), keys
        self.debug = args.count("~d") % 2 == 1
        self.simulated = "~s" in args
        self.skip_break = "-b" in args
        self.jam = "~j" in args
        self.force = "~t" in args
        self.erase = "~e" in args
        self.verify = "~v" in args
        self.port = 2 if "-c2" in args else 1
        # The sensor is on COM1; a load on another port reaches nothing.
        self.elsewhere = self.simulated or self.port != 1
        self.sensor = Sensor("none" if self.elsewhere else scenario)
        self.refused = any(a == "" or a[0] not in "-~" or a[:2] in ("-h", "-H", "-?")
                           for a in self.args)
        self.key_pos = 0
        # Under -b, in ticks since power-on: when the next pass's version wait starts, and
        # when the version report of the sensor's boot after the last reset command arrives.
        self.wait_start = 1
        self.reboot_report = None
        self.frames = []        # (id, wire bytes) of every frame put on the line
        self.pulses = 0
        self.stored = []        # images the sensor stored: checksum, or "erased"

    def key(self):
        k = self.keys[self.key_pos]
        self.key_pos += 1
        return k

    def send(self, frame):
        if self.simulated:
            return ""
        if not self.elsewhere:
            self.frames.append((frame[1], wire_length(frame)))
        return send_trace(frame) if self.debug else ""

    def run_pass(self, first_pass):
        """One pass of the load: its output and its result."""
        out, dots = "", Dots()
        img = image(self.variant)
        if self.debug:
            out += "\nDM: SEEPROM checksum is 0x%04x\n" % checksum(img)
        for text in ("\nWARNING THIS PROGRAM WILL OVERWRITE THE SERIAL EEPROM",
                     "\nConnect the GPS Sensor to COM %d" % self.port,
                     "\nPower off, then on the GPS Sensor"):
            k = self.key()
            out += prompt(text, k)
            if k == ESC:
                return out, 2
        out += "\n\nEstablishing communications with GPS. \n\tPlease wait."
        out += self.send(VERSION_REQUEST)
        # The drain ends within the tick; the pause of one tick aligns all that follows on
        # the tick, from which `version` counts the arrival of the version report.
        if not self.skip_break:
            for count in (1, 2, 3):
                self.pulses += 5 if not self.elsewhere else 0
                out += dots.run([1, 0] * 10, 8)
                if count < 3:
                    out += dots.run(countdown(36, 0), 8)
            version = self.sensor.version_after_break()
        else:
            # The first pass's wait starts at the first tick; a binary sensor reports after
            # power-on, and every sensor after a reset command, once it has booted again.
            report = self.sensor.version_at_power_on() if first_pass else self.reboot_report
            assert first_pass or report is not None, "a later -b pass after no reset"
            version = report - self.wait_start if report is not None else None
        if self.jam:
            if self.debug:
                out += "\nDM: Jamming a SW version request\n"
            out += self.send(VERSION_REQUEST)
        # Each pass waits for a report of its own, also under -b (GPSHasReset is cleared
        # before its first version request).
        if version is None or version >= 95:
            out += dots.run(countdown(95, 1), 8)
            return out + "\n\nERROR: GPS Not Responding\n", 1
        out += dots.run(countdown(95, 95 - int(version)), 8)
        out += self.send(VERSION_REQUEST)
        if self.force:
            return out, 0
        out += "\nSending New Configuration Data."
        frame = set_frame(img, self.erase)
        if self.debug and not self.erase:
            out += "\nDM: SEEPROM checksum is 0x%04x\n" % checksum(img)
        out += self.send(frame)
        out += "\nConfiguration sent.  \n\tPlease wait for GPS response."
        answer = self.sensor.answer_after_set(wire_length(frame))
        if answer is None or answer >= 180:
            out += dots.run(countdown(180, 1), 18)
            return out + ("\n\nERROR: GPS did not acknowledge configuration message"
                          "\n       GPS state indeterminate\n"), 1
        out += dots.run(countdown(180, 180 - int(answer)), 18)
        if self.sensor.name == "reject":
            return out + "\n\nERROR: SEEPROM Configuration Rejected.\n", 1
        if self.skip_break:
            # The set frame leaves at the tick after the version report and the second
            # request; the reset command goes out as the accept arrives, and the next pass's
            # wait starts at the tick after it and that pass's first request have drained.
            set_start = math.floor(self.wait_start + version + 4 * CHAR / TICK) + 1
            accepted = set_start + answer
            self.reboot_report = accepted + (5 * CHAR + BOOT_DELAY +
                                             VERSION_REPORT_WIRE * CHAR) / TICK
            self.wait_start = math.floor(accepted + 9 * CHAR / TICK) + 1
        self.stored.append("erased" if self.erase else "0x%04x" % checksum(img))
        out += "\nConfiguration Accepted!"
        if self.verify:
            assert not self.skip_break, "the reboot times of -b do not know the read-back"
            text, verified = self.verify_pass(dots, self.sensor.stores(set_body(img, self.erase)),
                                              set_body(img, self.erase), answer)
            out += text
            if not verified:
                return out, 1
        out += "\nGPS will now reset into new configuration.\n"
        out += self.send(MASTER_RESET)
        return out, 0

    def verify_pass(self, dots, stored, sent, accepted):
        """~v: the read request goes out as the accept arrives, `accepted` ticks after the
        tick the pass is aligned on; its output and whether the sensor holds what was sent."""
        out = "\nReading Back Configuration Data.\n\tPlease wait."
        out += self.send(READ_REQUEST)
        back = self.sensor.read_back_after_request(stored)
        if back is None or math.floor(accepted + back) - math.floor(accepted) >= READ_WAIT:
            out += dots.run(countdown(READ_WAIT, 1), 8)
            return out + ("\n\nERROR: GPS did not answer the read request"
                          "\n       GPS not reset into new configuration\n"), False
        ticks = math.floor(accepted + back) - math.floor(accepted)
        out += dots.run(countdown(READ_WAIT, READ_WAIT - ticks), 8)
        if stored == sent:
            return out + "\nConfiguration Verified!", True
        if self.debug:
            for i in range(126):
                if stored[i] != sent[i]:
                    out += "\nDM: SEEPROM byte %d sent 0x%02X, read back 0x%02X" % (
                        i, sent[i], stored[i])
            if stored[126:] != sent[126:]:
                out += "\nDM: SEEPROM checksum sent 0x%02X%02X, read back 0x%02X%02X" % (
                    sent[126], sent[127], stored[126], stored[127])
        return out + ("\n\nERROR: SEEPROM Configuration Read Back Differs"
                      "\n       GPS not reset into new configuration\n"), False

    def run(self):
        out = banner(self.variant)
        if self.refused:
            return out + HELP, 1
        if self.simulated:
            out += "\t\t-->SIMULATING GPS<--\n\n"
        first = True
        while True:
            text, retcode = self.run_pass(first)
            out += text
            first = False
            if retcode == 1:
                out += "\nCheck GPS power and cable connections."
            k = self.key()
            out += question("\nDo you wish to Load another GPS SEEPROM?", k)
            if k.upper() != "Y":
                break
            k = self.key()
            out += prompt("\nPower off and disconnect the GPS Sensor", k)
            if k == ESC or retcode == 2:
                break
        assert self.key_pos == len(self.keys), self.name
        return out + "\n", retcode

LOAD = GO * 3
CASES = [Case("accepted_v%d" % v, variant=v, args=["~d"], keys=LOAD + "n") for v in range(1, 7)]
CASES += [
    Case("accepted", keys=LOAD + "N"),
    Case("no_sensor", scenario="none", keys=LOAD + "n"),
    Case("simulated", args=["~s"], keys=LOAD + "n"),
    Case("rejected", scenario="reject", keys=LOAD + "n"),
    Case("no_answer", scenario="no-answer", keys=LOAD + "n"),
    Case("late_answer", scenario="late-answer", keys=LOAD + "n"),
    Case("esc_warning", keys=ESC + "n"),
    Case("esc_connect", keys=GO + ESC + "n"),
    Case("esc_power_cycle", keys=GO * 2 + ESC + "y" + GO),
    Case("esc_then_yes_esc", keys=ESC + "Y" + ESC),
    Case("two_loads", keys=LOAD + "y" + GO + LOAD + "n"),
    Case("second_pass_esc", keys=LOAD + "Y" + GO + ESC + "n"),
    Case("esc_power_off", keys=LOAD + "y" + ESC),
    Case("failed_esc_power_off", scenario="none", keys=LOAD + "y" + ESC),
    Case("skip_break", scenario="binary", args=["-b"], keys=LOAD + "n"),
    Case("skip_break_jam", scenario="binary", args=["-b", "~j", "~d"], keys=LOAD + "n"),
    Case("skip_break_text_sensor", args=["-b"], keys=LOAD + "n"),
    Case("skip_break_stale_reset", scenario="binary", args=["-b"],
         keys=LOAD + "y" + GO + LOAD + "n"),
    Case("com2", args=["-c2"], keys=LOAD + "n"),
    Case("jam", args=["~j"], keys=LOAD + "n"),
    Case("force_kova", args=["~t"], keys=LOAD + "n"),
    Case("erase", args=["~e", "~d"], keys=LOAD + "n"),
    Case("verify", args=["~v"], keys=LOAD + "n"),
    Case("verify_erase", args=["~v", "~e", "~d"], keys=LOAD + "n"),
    Case("verify_two_loads", args=["~v"], keys=LOAD + "y" + GO + LOAD + "n"),
    Case("verify_stores_wrong", scenario="stores-wrong", args=["~v", "~d"], keys=LOAD + "n"),
    Case("verify_no_read", scenario="no-read", args=["~v"], keys=LOAD + "n"),
    Case("verify_rejected", scenario="reject", args=["~v"], keys=LOAD + "n"),
    Case("early_version", scenario="early-version", keys=LOAD + "n"),
    Case("help", args=["-h"]),
    Case("refused", args=["x", "~d"]),
]

def escape(keys):
    return "".join("\\x%02x" % ord(k) if not k.isalnum() else k for k in keys)

def main():
    with open(os.path.join(OUT, "cases.txt"), "w") as cases:
        cases.write("# name|variant|scenario|keys|exit code|arguments (made by make_expected.py)\n")
        for case in CASES:
            text, code = case.run()
            cases.write("|".join([case.name, str(case.variant), case.scenario,
                                  escape(case.keys), str(code), " ".join(case.args)]) + "\n")
            with open(os.path.join(OUT, case.name + ".out"), "w", newline="") as f:
                f.write(text)
            if case.scenario == "none":
                continue  # nothing on the line sees anything
            with open(os.path.join(OUT, case.name + ".wire"), "w") as f:
                f.write("frames" + "".join(" %02x:%d" % fr for fr in case.frames) + "\n")
                f.write("breaks %d\n" % case.pulses)
                f.write("stored" + "".join(" " + s for s in case.stored) + "\n")
                f.write("port %s\n" % ("untouched" if case.elsewhere or case.refused
                                        else "9600 8O1"))

if __name__ == "__main__":
    main()
