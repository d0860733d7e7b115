#include "extensions/prober/sqlcallbacks.h"

#include "extensions/prober/ProberCore.h"

#include <Python.h>

// SQLite calls its hooks from inside a statement step, which the database layer may run with the
// interpreter lock released; the tables are guarded by that lock, so the callbacks take it.

void proberSqlProfileCallback(void*, const char* statement, uint64_t nanoseconds) {
    if (!statement || !prober::core().active())
        return;
    PyGILState_STATE lock = PyGILState_Ensure();
    if (prober::core().active())
        prober::core().statementTime(statement, nanoseconds);
    PyGILState_Release(lock);
}

void proberSqlIoCallback(void*, const char* statement, uint64_t bytesRead, uint64_t bytesWritten) {
    if (!statement || !prober::core().active())
        return;
    PyGILState_STATE lock = PyGILState_Ensure();
    if (prober::core().active())
        prober::core().statementIo(statement, bytesRead, bytesWritten);
    PyGILState_Release(lock);
}
