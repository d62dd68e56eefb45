#!/usr/bin/python3
"""The break sequence of the loader as a plain python3-serial program would time it: three
bursts of five pulses, each phase one BIOS tick, the bursts 36 ticks apart, every edge set
after sleeping to its absolute deadline on the monotonic clock. A yardstick for the loader's
break timing, run by bench_tcp_load against quarn-sensor.

    break_anchor.py rfc2217://HOST:PORT    (python3-serial's RFC 2217 client)
    break_anchor.py tcp:HOST:PORT          (the nullmodem framing: FF and a line-state byte)
"""
import socket
import sys
import time

import serial

TICK = 65536 / 1193182  # seconds
BURSTS, PULSES, GAP_TICKS = 3, 5, 36
RTS, DTR, BREAK = 0x01, 0x02, 0x04


def open_line(url):
    """A function that sets the break on or off."""
    if url.startswith("tcp:"):
        host, port = url[4:].rsplit(":", 1)
        s = socket.create_connection((host, int(port)))
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        s.sendall(bytes([0xFF, RTS | DTR]))

        def close():
            # What the sensor said is read to its end, so that closing resets nothing.
            s.shutdown(socket.SHUT_WR)
            s.settimeout(2)
            try:
                while s.recv(4096):
                    pass
            except OSError:
                pass
            s.close()

        return lambda on: s.sendall(bytes([0xFF, RTS | DTR | (BREAK if on else 0)])), close
    port = serial.serial_for_url(url, baudrate=9600, parity=serial.PARITY_ODD)

    def set_break(on):
        port.break_condition = on

    return set_break, port.close


def main():
    set_break, close = open_line(sys.argv[1])
    start = time.monotonic() + TICK
    tick = 0
    for burst in range(BURSTS):
        for _ in range(2 * PULSES):
            delay = start + tick * TICK - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            set_break(tick % 2 == 0)
            tick += 1
        tick += GAP_TICKS if burst < BURSTS - 1 else 1
    delay = start + tick * TICK - time.monotonic()
    time.sleep(max(delay, 0))
    close()


if __name__ == "__main__":
    main()
