// The console-mode main loop and its keyboard: q quits, c clears the screen,
// u simulates a button press, s toggles the worker statistics.
#pragma once

// Where the loop reads its keys; the console uses kbhit and getchar.
struct ConsoleKeySource {
  int (*hit)(void);  // 1 when a key is waiting
  int (*get)(void);  // the key
};

// 1 when a key is waiting on standard input, else 0, without consuming it.
int kbhit(void);

// Runs OvexCore_Work passes until 'q' or until the core's restart flag is set
// after a pass. Returns the restart flag read after the loop (1: re-execute).
int ConsoleLoop_Run(const ConsoleKeySource* keys);
