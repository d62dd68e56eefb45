// The waveforms of the serial lines that the setup asks for (QUARN_COM1_TRACE,
// QUARN_COM2_TRACE): a LineTrace between each such UART and what is plugged into it, and the
// file it goes to. The trace is drawn on the device context; the file is written there too,
// outside the machine's lock, so no interrupt routine ever waits for the disk.
#ifndef PC_HOST_PROCESS_LINE_TRACES_H
#define PC_HOST_PROCESS_LINE_TRACES_H

#include <string>

#include "pc/machine/line.h"

namespace pc::host {

// What to plug into COM`com` (1 or 2) in place of `inner` (null: nothing plugged in): a trace
// around it when the setup asks for one, else `inner`. The file is created (or emptied) now
// and gets the trace's header; when it cannot be, false with a one-line message in *error.
bool plug_trace(int com, pc::machine::LinePeer* inner, pc::machine::LinePeer** plugged,
                std::string* error);

// True when some port is traced.
bool tracing();

// Writes what the traces hold that can no longer change, once enough has gathered. On the
// device context, outside the machine's lock.
void write_traces();

// Writes the rest and the end time, and closes the files. Once the device context has stopped.
void finish_traces();

}  // namespace pc::host

#endif
