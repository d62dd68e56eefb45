/* Never idles: the waits spin, as they would without a halt between interrupts. */
#include "quarn/main.h"

void IdleWhenQuiet(void) {}
