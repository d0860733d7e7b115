#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "core/CoreThread.h"

#include <mutex>

#include "app/pavocore.h"
#include "quoraxlib/directories.h"
#include "quoraxlib/log.h"

namespace core {

using quoraxlib::tstring;

#define QLOG_CORE(format, ...) QLOG_UNIT("CoreObject", format, ##__VA_ARGS__)

namespace {

constexpr std::size_t kCoreStackSize = 4194304;
// The flags word of the run-string calls (PyCF_IGNORE_COOKIE).
constexpr int kRunFlags = 0x800;

// The Core's output streams, wrapped so that a write the disk refuses is dropped instead of
// raising in the Core (a print on a full disk would otherwise end launch_main).
constexpr char kGuardOutput[] = R"(import sys
class _PavoOutput:
    def __init__(self, stream):
        self._stream = stream
    def write(self, text):
        try:
            return self._stream.write(text)
        except OSError:
            return len(text)
    def flush(self):
        try:
            self._stream.flush()
        except OSError:
            pass
    def __getattr__(self, name):
        return getattr(self._stream, name)
if sys.stdout is not None:
    sys.stdout = _PavoOutput(sys.stdout)
if sys.stderr is not None:
    sys.stderr = _PavoOutput(sys.stderr)
)";

// The Core learns of the end of its connection from the queues; the page learns that the Core
// has gone from the Core-to-UI queue's close, which a Core that fails may never make.
class CloseOnExit {
public:
    explicit CloseOnExit(mmsg_queue_t* queue) : queue_(queue) {}
    ~CloseOnExit() {
        if (queue_)
            mmsg_queue_close(queue_);
    }
    CloseOnExit(const CloseOnExit&) = delete;
    CloseOnExit& operator=(const CloseOnExit&) = delete;

private:
    mmsg_queue_t* queue_;
};

// Chosen by the first Core thread of the process and kept: a later Core directory does not
// move the interpreter's home. Empty means the system's default home.
const tstring& pythonHome(const tstring& coreDirectory) {
    static std::once_flag chosen;
    static tstring home;
    std::call_once(chosen, [&] { home = quoraxlib::existingPath(quoraxlib::joinPath(coreDirectory, L"Python")); });
    return home;
}

// An isolated interpreter: no environment, no site, no byte-code files, optimisation level
// 2, and the process's own signal handlers left alone.
PyStatus initializeInterpreter(const tstring& home) {
    // Paths and texts are UTF-8 here whatever the locale says (a C locale would make every
    // non-ASCII path unusable).
    PyPreConfig preconfig;
    PyPreConfig_InitIsolatedConfig(&preconfig);
    preconfig.utf8_mode = 1;
    PyStatus status = Py_PreInitialize(&preconfig);
    if (PyStatus_Exception(status))
        return status;

    PyConfig config;
    PyConfig_InitIsolatedConfig(&config);
    config.site_import = 0;
    config.write_bytecode = 0;
    config.optimization_level = 2;
    config.use_environment = 0;
    config.user_site_directory = 0;
    config.install_signal_handlers = 0;
    config.parse_argv = 0;
    if (!home.empty())
        status = PyConfig_SetString(&config, &config.home, home.c_str());
    if (!PyStatus_Exception(status))
        status = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    return status;
}

// Prints a pending exception to the Core's output. A SystemExit is dropped: printing it would
// end the whole process.
void reportPythonError() {
    if (PyErr_ExceptionMatches(PyExc_SystemExit))
        PyErr_Clear();
    else
        PyErr_Print();
}

// PyRun_SimpleStringFlags without its exit on SystemExit: 0, or -1 after an exception.
int runSimpleString(const std::string& command, PyCompilerFlags* flags) {
    PyObject* main = PyImport_AddModule("__main__");
    if (!main) {
        reportPythonError();
        return -1;
    }
    PyObject* globals = PyModule_GetDict(main);
    PyObject* result = PyRun_StringFlags(command.c_str(), Py_file_input, globals, globals, flags);
    if (!result) {
        reportPythonError();
        return -1;
    }
    Py_DECREF(result);
    return 0;
}

bool prependToModulePath(const tstring& directory) {
    PyObject* path = PySys_GetObject("path");
    PyObject* entry = PyUnicode_FromWideChar(directory.c_str(), static_cast<Py_ssize_t>(directory.size()));
    const bool ok = path && entry && PyList_Insert(path, 0, entry) == 0;
    Py_XDECREF(entry);
    if (!ok)
        PyErr_Clear();
    return ok;
}

// The twelve arguments of launch_main; NULL with the error cleared when they cannot be made.
PyObject* buildLaunchArguments(const CoreLaunchParams& params, const tstring& startupScript,
                               const tstring& dataDirectory) {
    auto utf8 = [](const tstring& text) { return quoraxlib::toNarrow(text, true); };
    const std::string mailboxPath = utf8(params.mailboxPath), mode = utf8(params.mode),
                      pageBase = utf8(params.pageBase);
    const tstring programDirectory = quoraxlib::getModuleDirectory();
    PyObject* arguments = Py_BuildValue(
        "(uusssssunnni)", startupScript.c_str(), dataDirectory.c_str(), mailboxPath.c_str(), mode.c_str(),
        pageBase.c_str(), params.debug ? "d" : "p", params.console ? "c" : "n", programDirectory.c_str(),
        reinterpret_cast<Py_ssize_t>(mmsg_get_allocator()), reinterpret_cast<Py_ssize_t>(params.uiToCoreQueue),
        reinterpret_cast<Py_ssize_t>(params.coreToUiQueue), static_cast<int>(params.signalPort));
    if (!arguments)
        PyErr_Clear();
    return arguments;
}

}  // namespace

tstring pythonStringLiteral(const tstring& text) {
    bool raw = text.empty() || text.back() != L'\\';
    for (wchar_t c : text)
        if (c == L'\'' || c < 0x20 || c == 0x7F)
            raw = false;
    if (raw)
        return L"r'" + text + L"'";
    tstring literal = L"'";
    for (wchar_t c : text) {
        if (c == L'\\' || c == L'\'')
            literal += {L'\\', c};
        else if (c < 0x20 || c == 0x7F)
            literal += quoraxlib::formatString(L"\\x%02x", static_cast<unsigned>(c));
        else
            literal += c;
    }
    return literal + L"'";
}

tstring getProgramPythonDirectory() {
    const tstring directory = quoraxlib::getProgramPartDirectory(L"python");
    return quoraxlib::isDirectory(directory) ? directory : tstring();
}

CoreThread::CoreThread(std::unique_ptr<CoreLaunchParams> params)
    : Thread(L"PavoCore", kCoreStackSize), params_(std::move(params)) {}

CoreThread::~CoreThread() = default;

int CoreThread::run() {
    const CloseOnExit closeIncoming(params_ ? params_->coreToUiQueue : nullptr);
    QLOG_CORE(L"Core thread starting up.");
    tstring coreDirectory;
    if (!getCoreDirectory(coreDirectory)) {
        QLOG_CORE(L"Tried to start Core thread, but there's no Core directory!");
        exit(-1);
    }
    const tstring& home = pythonHome(coreDirectory);
    QLOG_CORE(L"Set PYTHONHOME: %s", home.c_str());

    tstring dataDirectory = quoraxlib::getDataDirectory();
    tstring startupScript = findStartupScript();
    if (startupScript.empty()) {
        QLOG_CORE(L"Unable to find startup script, exiting core thread.");
        exit(-1);
    }
    dataDirectory = quoraxlib::existingPath(dataDirectory);
    startupScript = quoraxlib::existingPath(startupScript);

    const PyStatus status = initializeInterpreter(home);
    if (PyStatus_Exception(status)) {
        QLOG_CORE(L"Unable to initialise Python: %s",
                  quoraxlib::toWide(status.err_msg ? status.err_msg : "", true).c_str());
        exit(-1);
    }
    PyCompilerFlags flags = _PyCompilerFlags_INIT;
    flags.cf_flags = kRunFlags;

    const tstring programPython = getProgramPythonDirectory();
    if (!programPython.empty() && !prependToModulePath(programPython))
        QLOG_CORE(L"Unable to add %s to the module search path.", programPython.c_str());

    if (runSimpleString(kGuardOutput, &flags) != 0)
        QLOG_CORE(L"Unable to guard the Core's output against failing writes.");
    // Without a data directory the log would land at the file system's root.
    if (const tstring logDirectory = quoraxlib::getDataDirectory(); logDirectory.empty()) {
        QLOG_CORE(L"No data directory: the Core's output is not redirected.");
    } else {
        const tstring logPath = quoraxlib::joinPath(logDirectory, L"python-debug.log");
        // Python opens it with the default mode; made first, it keeps the user's alone.
        quoraxlib::createPrivateFile(logPath);
        // Python 3 refuses an unbuffered text file; line buffering keeps the log as current.
        const tstring redirect =
            quoraxlib::formatString(L"import sys; sys.stdout = _PavoOutput(open(%s, 'w', 1)); sys.stderr = sys.stdout",
                                    pythonStringLiteral(logPath).c_str());
        if (runSimpleString(quoraxlib::toNarrow(redirect, true), &flags) != 0)
            QLOG_CORE(L"Unable to redirect stdout/stderr for Python.");
    }

    bool succeeded = false;
    PyObject* module = nullptr;
    PyObject* function = nullptr;
    const tstring startupFolder = quoraxlib::splitPath(startupScript).first;
    const std::string import =
        quoraxlib::formatNarrowString("import sys; sys.path.insert(0, %s); import startup\n",
                                      quoraxlib::toNarrow(pythonStringLiteral(startupFolder), true).c_str());
    QLOG_CORE(L"Running command: <%s>", quoraxlib::toWide(import, true).c_str());
    if (runSimpleString(import, &flags) != 0) {
        QLOG_CORE(L"Unable to import startup script: %s", startupScript.c_str());
    } else if (!(module = PyImport_AddModule("startup"))) {
        PyErr_Clear();
        QLOG_CORE(L"Unable to find startup module.");
    } else {
        Py_INCREF(module);
        PyObject* name = PyUnicode_FromString("launch_main");
        function = name ? PyObject_GetAttr(module, name) : nullptr;
        Py_XDECREF(name);
        if (!function) {
            PyErr_Clear();
            QLOG_CORE(L"Unable to find launch_main function.");
        } else if (!PyCallable_Check(function)) {
            QLOG_CORE(L"launch_main is not callable.");
        } else if (PyObject* arguments = buildLaunchArguments(*params_, startupScript, dataDirectory)) {
            succeeded = true;
            PyObject* result = PyObject_CallObject(function, arguments);
            Py_DECREF(arguments);
            if (!result) {
                reportPythonError();
                QLOG_CORE(L"launch_main returned NULL.");
                succeeded = false;
            } else {
                Py_DECREF(result);
            }
        } else {
            QLOG_CORE(L"Unable to build the arguments of launch_main.");
        }
    }

    params_.reset();
    Py_XDECREF(function);
    Py_XDECREF(module);
    Py_Finalize();
    exit(succeeded ? 0 : -1);
}

}  // namespace core
