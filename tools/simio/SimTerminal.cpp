// The simulator programs' terminal and control socket; see SimTerminal.h.
#include "SimTerminal.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace simio {

bool Terminal_Open(Terminal* t, const char* linkPath) {
  t->master = posix_openpt(O_RDWR | O_NOCTTY);
  if (t->master < 0 || grantpt(t->master) != 0 || unlockpt(t->master) != 0) {
    perror("posix_openpt");
    return false;
  }
  termios mode;
  if (tcgetattr(t->master, &mode) == 0) {
    cfmakeraw(&mode);
    tcsetattr(t->master, TCSANOW, &mode);
  }
  fcntl(t->master, F_SETFL, fcntl(t->master, F_GETFL) | O_NONBLOCK);
  const char* slave = ptsname(t->master);
  // Raw on the terminal side too: an echoing terminal would hand the simulator its own bytes.
  t->keep = open(slave, O_RDWR | O_NOCTTY);
  if (t->keep >= 0 && tcgetattr(t->keep, &mode) == 0) {
    cfmakeraw(&mode);
    tcsetattr(t->keep, TCSANOW, &mode);
  }
  printf("pty %s\n", slave);
  if (linkPath) {
    unlink(linkPath);
    if (symlink(slave, linkPath) != 0) {
      perror("symlink");
      return false;
    }
    t->link = linkPath;
    printf("link %s\n", linkPath);
  }
  return true;
}

void Terminal_Close(Terminal* t) {
  if (!t->link.empty()) unlink(t->link.c_str());
  if (t->keep >= 0) close(t->keep);
  if (t->master >= 0) close(t->master);
  *t = Terminal();
}

bool Control_Open(Control* c, const char* path) {
  c->listen = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  snprintf(a.sun_path, sizeof a.sun_path, "%s", path);
  unlink(path);
  if (c->listen < 0 || bind(c->listen, (sockaddr*)&a, sizeof a) != 0 || listen(c->listen, 4) != 0) {
    perror("control");
    return false;
  }
  c->path = path;
  printf("control %s\n", path);
  return true;
}

void Control_Poll(Control* c, const std::function<std::string(const std::string&)>& handle) {
  if (c->listen < 0) return;
  int client = accept(c->listen, nullptr, nullptr);
  if (client >= 0) {
    fcntl(client, F_SETFL, O_NONBLOCK);
    c->clients.push_back(client);
    c->pending.emplace_back();
  }
  for (size_t i = 0; i < c->clients.size();) {
    char buf[512];
    ssize_t n = read(c->clients[i], buf, sizeof buf);
    if (n == 0 || (n < 0 && errno != EAGAIN)) {
      close(c->clients[i]);
      c->clients.erase(c->clients.begin() + (long)i);
      c->pending.erase(c->pending.begin() + (long)i);
      continue;
    }
    std::string& pending = c->pending[i];
    if (n > 0) pending.append(buf, (size_t)n);
    if (pending.size() > 4096) pending.clear();  // no line that long is a command
    size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      std::string answer = handle(pending.substr(0, nl)) + "\n";
      pending.erase(0, nl + 1);
      (void)!write(c->clients[i], answer.data(), answer.size());
    }
    i++;
  }
}

void Control_Close(Control* c) {
  for (int client : c->clients) close(client);
  if (c->listen >= 0) {
    close(c->listen);
    unlink(c->path.c_str());
  }
  *c = Control();
}

}  // namespace simio
