/* The console prompts: a text acknowledged by any key (ESC stops), and a yes/no question. */
#include <stdio.h>

#include "quarn/main.h"

#define KEY_ESC 27

INT16 DisplayPrompt(const CHAR* prompt) {
  printf("\n%s", prompt);
  printf("\nPress ESC to exit, or any key when you are ready to continue.");
  INT16 ch = pc_getche();
  return ch == KEY_ESC ? 2 : 0;
}

INT16 DisplayYNquery(const CHAR* prompt) {
  printf("\n%s [Y=yes,N=no]", prompt);
  INT16 resp = pc_getche();
  if (resp >= 'a' && resp <= 'z') {
    resp = resp - 0x20;
  }
  return resp == 'Y' ? 1 : 0;
}
