// What the simulator programs (ovex-board, ovex-panel) share: the raw
// pseudo-terminal pair the controller opens as a serial port, linked where the
// controller looks for it, and the Unix stream control socket that takes one
// command line at a time and answers each with one line.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace simio {

struct Terminal {
  int master = -1;  // the simulator's side, non-blocking
  int keep = -1;    // the terminal side held open: no hang-up between controller opens
  std::string link;
};

// Opens the pair (both sides raw), prints "pty <path>" and, with a link path,
// replaces whatever is there by a link to the terminal ("link <path>"). False
// after printing the failure.
bool Terminal_Open(Terminal* terminal, const char* linkPath);
void Terminal_Close(Terminal* terminal);  // removes the link

struct Control {
  int listen = -1;
  std::string path;
  std::vector<int> clients;
  std::vector<std::string> pending;
};

// Listens on path ("control <path>" printed); false after printing the failure.
bool Control_Open(Control* control, const char* path);
// Accepts, reads and answers every whole line with handle(line) + "\n".
void Control_Poll(Control* control, const std::function<std::string(const std::string&)>& handle);
void Control_Close(Control* control);  // closes the clients and removes the socket

}  // namespace simio
