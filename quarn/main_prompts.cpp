/* The console prompts: a text acknowledged by any key (ESC stops), and a yes/no question. */
#include <stdio.h>

#include "quarn/main.h"

#define KEY_ESC 27

/* Keys typed on the keyboard while the program was busy (during a load) are not answers to
 * the prompt shown now: they are dropped before it is shown. */
INT16 DisplayPrompt(const CHAR* prompt) {
  pc_discard_keys();
  printf("\n%s", prompt);
  printf("\nPress ESC to exit, or any key when you are ready to continue.");
  INT16 ch = pc_getche();
  return ch == KEY_ESC ? 2 : 0;
}

INT16 DisplayYNquery(const CHAR* prompt) {
  pc_discard_keys();
  printf("\n%s [Y=yes,N=no]", prompt);
  INT16 resp = pc_getche();
  if (resp >= 'a' && resp <= 'z') {
    resp = resp - 0x20;
  }
  return resp == 'Y' ? 1 : 0;
}
