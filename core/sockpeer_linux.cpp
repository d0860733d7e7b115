// Read through /proc rather than by calling into the descriptors, which other threads (the
// Core's) use meanwhile.
#include "core/sockpeer.h"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

namespace core {

namespace {

// The inodes of this process's sockets, from the links in /proc/self/fd.
std::set<unsigned long> ownSocketInodes() {
    std::set<unsigned long> inodes;
    DIR* descriptors = opendir("/proc/self/fd");
    if (!descriptors)
        return inodes;
    while (const dirent* entry = readdir(descriptors)) {
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        char target[64];
        const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        if (length <= 0)
            continue;
        target[length] = '\0';
        unsigned long inode = 0;
        if (std::sscanf(target, "socket:[%lu]", &inode) == 1)
            inodes.insert(inode);
    }
    closedir(descriptors);
    return inodes;
}

// The table's form of an IPv4 address and port, "0100007F:1F90".
std::string tableAddress(const sockaddr_in& address) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X:%04X", address.sin_addr.s_addr, ntohs(address.sin_port));
    return text;
}

// The inode of the TCP socket connected from `from` to `to`, or 0. Both ends are matched: a
// port is shared by every connection that has a different far end, another process's among them.
unsigned long inodeOfConnection(const sockaddr_in& from, const sockaddr_in& to) {
    const std::string local = tableAddress(from);
    const std::string remote = tableAddress(to);
    std::FILE* table = std::fopen("/proc/net/tcp", "re");
    if (!table)
        return 0;
    unsigned long found = 0;
    char line[512];
    // "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode"
    while (found == 0 && std::fgets(line, sizeof line, table)) {
        char lineLocal[64];
        char lineRemote[64];
        unsigned long inode = 0;
        if (std::sscanf(line, " %*s %63s %63s %*s %*s %*s %*s %*s %*s %lu", lineLocal, lineRemote, &inode) == 3 &&
            local == lineLocal && remote == lineRemote)
            found = inode;
    }
    std::fclose(table);
    return found;
}

}  // namespace

bool isPeerInThisProcess(int connectedSocket) {
    sockaddr_storage peer{};
    sockaddr_storage self{};
    socklen_t peerLength = sizeof peer;
    socklen_t selfLength = sizeof self;
    if (getpeername(connectedSocket, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 ||
        getsockname(connectedSocket, reinterpret_cast<sockaddr*>(&self), &selfLength) != 0 ||
        peer.ss_family != AF_INET || self.ss_family != AF_INET)
        return false;
    const auto& from = reinterpret_cast<const sockaddr_in&>(peer);
    const auto& to = reinterpret_cast<const sockaddr_in&>(self);
    // The kernel writes the table in pieces while sockets come and go, and a line can slip
    // between two pieces: a peer is refused only when a second reading does not find it either.
    for (int reading = 0; reading < 2; ++reading) {
        const unsigned long inode = inodeOfConnection(from, to);
        if (inode != 0)
            return ownSocketInodes().count(inode) == 1;
    }
    return false;
}

}  // namespace core
