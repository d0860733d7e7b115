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

// The inode of the TCP socket whose local address is the given one, or 0.
unsigned long inodeWithLocalAddress(const sockaddr_in& address) {
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, "%08X:%04X", address.sin_addr.s_addr, ntohs(address.sin_port));
    std::FILE* table = std::fopen("/proc/net/tcp", "re");
    if (!table)
        return 0;
    unsigned long found = 0;
    char line[512];
    // "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode"
    while (found == 0 && std::fgets(line, sizeof line, table)) {
        char local[64];
        unsigned long inode = 0;
        if (std::sscanf(line, " %*s %63s %*s %*s %*s %*s %*s %*s %*s %lu", local, &inode) == 2 &&
            std::strcmp(local, wanted) == 0)
            found = inode;
    }
    std::fclose(table);
    return found;
}

}  // namespace

bool isPeerInThisProcess(int connectedSocket) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (getpeername(connectedSocket, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.ss_family != AF_INET)
        return false;
    const unsigned long inode = inodeWithLocalAddress(reinterpret_cast<const sockaddr_in&>(peer));
    return inode != 0 && ownSocketInodes().count(inode) == 1;
}
