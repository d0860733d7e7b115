// A page's end across the two processes. The web process holds a shared lock on the program's
// page-lock file from a page's creation until the objects the page's documents made have ended
// (a Core among them) and the page's log is closed, or until the process itself ends. The
// program, shutting down, waits (bounded) for the exclusive lock before the web context goes,
// since a web process ends as soon as its connection to the context closes.
#pragma once

// The key of the page-lock file's path in the web extensions' initialisation data.
inline constexpr char kPageLockKey[] = "page-lock";
