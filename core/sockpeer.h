// Whether the far end of a loopback connection is a socket of this very process.
#pragma once

// True when the connected socket's peer address (address and port) is the local address of a
// socket this process holds. The Core runs in our process, so its connection passes; another
// process's, of whichever user, does not. IPv4 only (the signal socket's); false when the peer
// cannot be read.
bool isPeerInThisProcess(int connectedSocket);
