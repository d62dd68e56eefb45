// Starting the machine from its setup in the environment.
#ifndef PC_HOST_PROCESS_BOOT_H
#define PC_HOST_PROCESS_BOOT_H

namespace pch {

// QUARN_COM1 and QUARN_COM2 choose what is plugged in, QUARN_CLOCK the clock (`virtual`, or
// `real`, the default); QUARN_COM1_RECORD and QUARN_COM2_RECORD name files that receive the
// sensor model's record when the program ends. A setup that cannot be built prints one
// line and ends the program with exit code 1.
void boot_from_environment();

}  // namespace pch

#endif
