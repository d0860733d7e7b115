// Whether the far end of a loopback connection is a socket of this very process.
#pragma once

namespace core {

// True when the other end of the connected socket (the socket whose local address is our peer
// address and whose far end is our local address) is a socket this process holds. The Core
// runs in our process, so its connection passes; another process's, of whichever user, does
// not, even from a port that one of our sockets also uses. IPv4 only (the signal socket's);
// false when the peer cannot be read.
bool isPeerInThisProcess(int connectedSocket);

}  // namespace core
