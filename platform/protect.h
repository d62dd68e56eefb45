/* Critical-section primitives on the processor's flags word. */
#ifndef PLATFORM_PROTECT_H
#define PLATFORM_PROTECT_H

#include "ilib/gpstypes.h"

CFLAG xProtectOnC(void);
void xProtectOffC(CFLAG flags);

#endif
