#include "ConsoleLoop.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "OvexController.h"
#include "OvexCore.h"
#include "StateMachineWorker.h"

int kbhit(void) {
  struct termios saved, raw;
  int haveTerminal = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (haveTerminal) {
    raw = saved;
    raw.c_lflag &= ~(ICANON | ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  int flags = fcntl(STDIN_FILENO, F_GETFL, 0);
  if (flags >= 0) fcntl(STDIN_FILENO, F_SETFL, flags | O_NONBLOCK);
  int c = getchar();
  if (haveTerminal) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  if (flags >= 0) fcntl(STDIN_FILENO, F_SETFL, flags);
  if (c == EOF) {
    clearerr(stdin);  // a later key must still be seen
    return 0;
  }
  ungetc(c, stdin);
  return 1;
}

static int s_GetChar(void) { return getchar(); }

int ConsoleLoop_Run(const ConsoleKeySource* keys) {
  static const ConsoleKeySource console = {kbhit, s_GetChar};
  if (!keys) keys = &console;
  for (;;) {
    OvexCore_Work();
    uint8_t restart = g_OvexCore.restart;
    if (keys->hit()) {
      int key = keys->get();
      if (key == 'q') break;
      if (key == 'c') {
        if (system("clear") != 0) {
          // nothing to do: the screen stays as it is
        }
      } else if (key == 'u') {
        OvexController_SimulateButtonPress();
      } else if (key == 's') {
        StateMachineWorker_ToggleStats();
      }
    }
    if (restart == 1) break;
  }
  return g_OvexCore.restart ? 1 : 0;
}
