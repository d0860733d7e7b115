// pavo-support-tool zip-logs|delete-data [--parent-window left top right bottom] [--no-wait-for-ok]
// pavo-support-tool --help
//
// Started by the main program's troubleshooting commands: waits for the main program to end,
// then packs the log files into a zip archive on the desktop or deletes the data files, in a
// small dialog that shows the outcome and waits for OK.
#include <gtk/gtk.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>

#include "platform/appicon.h"
#include "quoraxlib/log.h"
#include "supporttool/SupportDialog.h"
#include "supporttool/arguments.h"
#include "supporttool/desktopfolder.h"
#include "supporttool/errorbox.h"
#include "supporttool/jobs.h"
#include "supporttool/processcheck.h"
#include "supporttool/resources.h"

using namespace supporttool;
using quoraxlib::tstring;

namespace {

// The exit code with --no-wait-for-ok when the job failed; otherwise a run ends with 0.
constexpr int kJobFailedExitCode = 2;

void showInternalError(int line) {
    const tstring unit = quoraxlib::toWide(std::string(quoraxlib::sourceUnitOf(__FILE__)), true);
    showErrorBox(quoraxlib::formatString(kInternalErrorFormat, unit.c_str(), line));
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");

    std::vector<tstring> arguments;
    try {
        for (int i = 0; i < argc; ++i)
            arguments.push_back(quoraxlib::toWide(argv[i], false));
    } catch (const quoraxlib::tstring_conversion_error&) {
        showInternalError(__LINE__);
        return 1;
    }

    const ParseResult parsed = parseArguments(arguments);
    if (parsed.arguments.help) {
        std::fputs(kUsageText, stdout);
        return 0;
    }
    if (parsed.error != ArgumentError::None) {
        const tstring text = argumentErrorText(parsed);
        if (!text.empty())
            showErrorBox(text);
        return argumentExitCode(parsed);
    }

    // GTK reads none of the arguments: they are matched exactly above.
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "pavo-support-tool: no display to show the dialog on.\n");
        return 1;
    }
    desktop::useAppIcon();

    waitForProgramEnd(L"pavo");

    const Arguments& options = parsed.arguments;
    ZipLogsJob zipLogs(options.job == Job::ZipLogs ? getDesktopFolder() : tstring());
    JobThread::Job work;
    if (options.job == Job::DeleteData) {
        work = deleteDataFiles;
    } else {
        work = [&zipLogs] { return zipLogs.run(); };
    }

    SupportDialog dialog(options, work);
    dialog.show();
    gtk_main();

    if (dialog.jobRunning()) {
        // Closed while the job runs: the job is abandoned, and the worker must not outlive the
        // objects it uses, so the process ends here without running destructors.
        zipLogs.abandon();
        std::fflush(stdout);
        ::_exit(0);
    }
    if (!options.waitForOk && !dialog.jobSucceeded())
        return kJobFailedExitCode;
    return 0;
}
