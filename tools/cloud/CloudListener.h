// The local cloud's TCP listener on 127.0.0.1: non-blocking, polled with the
// connections of the router.
#pragma once

#include <cstdint>

struct CloudRouter;

// Binds and listens on 127.0.0.1 (port 0: an ephemeral one). 0 with the
// descriptor and the bound port; -1 socket; -2 bind; -3 listen.
int CloudListener_Open(uint16_t port, int* fd, uint16_t* bound);
// Accepts every waiting connection into the router: the number accepted.
int CloudListener_Accept(int fd, CloudRouter* router);
void CloudListener_Close(int* fd);
