// The two SQLite callbacks whose addresses the Core registers with its database layer. Plain C
// functions of the shapes of SQLite's profile hook and of the Core's I/O hook; they do nothing
// while the prober is inactive or when the statement text is NULL.
#pragma once

#include <cstdint>

extern "C" {
void proberSqlProfileCallback(void* context, const char* statement, uint64_t nanoseconds);
void proberSqlIoCallback(void* context, const char* statement, uint64_t bytesRead, uint64_t bytesWritten);
}
