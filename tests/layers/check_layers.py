#!/usr/bin/env python3
"""The rooms of the project and what each may include, checked on every source file.

Each room is a folder (its subfolders belong to it unless they are rooms themselves) and
may include its own files and those of the rooms listed for it, which lie below it: an
include that runs upwards or sideways fails here. A room marked system-free includes, of
the system, only the C and C++ standard headers, so that it compiles unchanged for every
system the program runs on; what a system does lies in a folder of that system's name
(linux/, windows/), behind a header of the room. Tests and benchmarks are no room.
"""
import os
import re
import sys

# room: (system-free, rooms or single headers it may include)
ROOMS = {
    "ilib": (True, []),
    "platform": (True, ["ilib", "pc"]),
    "quarn": (True, ["ilib", "platform", "pc"]),
    "readback": (True, ["quarn", "ilib", "platform", "pc"]),
    # pc.h, the machine's one door: on DOS it takes the far vector type from pc/dos.
    "pc": (True, ["pc/dos/isr.h"]),
    "pc/dos": (True, ["pc"]),
    "pc/machine": (True, ["pc"]),
    "outside": (True, []),
    "realtime": (False, ["outside"]),
    # The codecs of the wire, pure: both the loader's lines and the sensor program use them.
    "line_codecs": (True, ["pc/machine/line.h"]),
    "pc/host/lines": (True, ["line_codecs", "pc/machine", "pc", "outside"]),
    "pc/host/process": (True, ["pc/machine", "pc", "outside"]),
    "pc/host/cpu": (True, ["pc/host/lines", "pc/host/process", "pc/machine", "pc", "outside",
                            "realtime"]),
    "pc/host/board": (True, ["pc/host/cpu", "pc/host/lines", "pc/host/process", "pc/machine",
                              "pc", "outside"]),
    "pc/testing": (False, ["pc/host/board", "pc/host/cpu", "pc/host/lines", "pc/host/process",
                           "pc/machine", "pc"]),
    # The sensor model shares no code with the loader: of the machine only the line interface,
    # and the registry of kinds of line for its plug.
    # It compiles for every system: its files go through outside/.
    "sensor": (True, ["pc/machine/line.h", "pc/host/lines/registry.h", "outside"]),
    "sensor/program": (False, ["sensor", "line_codecs", "pc/machine/line.h", "outside", "realtime"]),
    # A Linux program that runs the loaders as children: of the machine only its list of the
    # serial ports.
    "station": (False, ["outside", "pc/host/lines/linux/serial_ports.h"]),
}
NO_ROOM = ("tests", "bench")
SOURCE = (".cpp", ".h", ".in")

STANDARD = set("""
algorithm any array atomic bitset cassert cctype cerrno cfloat charconv chrono cinttypes climits
clocale cmath complex condition_variable cstdarg cstddef cstdint cstdio cstdlib cstring ctime
cwchar deque exception filesystem forward_list fstream functional initializer_list iomanip ios
iosfwd iostream istream iterator limits list locale map memory mutex new numeric optional ostream
queue random ratio regex set shared_mutex sstream stack stdexcept streambuf string string_view
system_error thread tuple type_traits typeinfo unordered_map unordered_set utility valarray
variant vector
assert.h ctype.h errno.h float.h inttypes.h limits.h locale.h math.h stdarg.h stddef.h stdint.h
stdio.h stdlib.h string.h time.h wchar.h
""".split())

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def room_of(path):
    """The room a project path lies in: the longest room that is a prefix of it."""
    best = None
    for room in ROOMS:
        if path == room or path.startswith(room + "/"):
            if best is None or len(room) > len(best):
                best = room
    return best


def system_part(path):
    """A file in a folder of a system's own (pc/host/cpu/linux/...)."""
    return any(part in ("linux", "windows") for part in path.split("/")[:-1])


def cycles():
    """Rooms that reach themselves through what they may include: the table must run one way."""
    found = []

    def below(room):
        # A single header named in a row stands for itself, not for its room.
        return [room_of(t) for t in ROOMS[room][1] if not t.endswith(".h")]

    for start in ROOMS:
        seen, todo = set(), below(start)
        while todo:
            room = todo.pop()
            if room == start:
                found.append(f"tests/layers: {start} may include itself through the rooms below it")
                break
            if room and room not in seen:
                seen.add(room)
                todo.extend(below(room))
    return found


def main(root):
    faults = cycles()
    for folder, dirs, files in os.walk(root):
        rel_folder = os.path.relpath(folder, root)
        dirs[:] = [d for d in dirs if not d.startswith(".") and not d.startswith("build")]
        if rel_folder.split("/")[0] in NO_ROOM:
            dirs[:] = []
            continue
        for name in files:
            if not name.endswith(SOURCE):
                continue
            path = os.path.normpath(os.path.join(rel_folder, name))
            room = room_of(path)
            if room is None:
                faults.append(f"{path}: in no room (give its folder a row in tests/layers)")
                continue
            free, allowed = ROOMS[room]
            with open(os.path.join(root, path), errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    kind, target = m.groups()
                    where = f"{path}:{number}: {kind}{target}"
                    if kind == "<":
                        if free and not system_part(path) and target not in STANDARD:
                            faults.append(f"{where}: a system header in the system-free room "
                                          f"{room} (put it behind a seam in linux/)")
                        continue
                    if "/" not in target:
                        continue  # beside the file, or a freestanding header of pc/dos
                    into = room_of(target)
                    if into == room or target in allowed or into in allowed:
                        continue
                    faults.append(f"{where}: {room} may not include {into or 'a file in no room'}")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
