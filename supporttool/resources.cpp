#include "supporttool/resources.h"

namespace supporttool {

namespace {

struct StringEntry {
    int id;
    const wchar_t* text;
};

constexpr StringEntry kStrings[] = {
    {kDeleteRunning, L"Please wait while the support tool deletes Pavo's data files."},
    {kZipRunning, L"Please wait while the support tool creates a zip archive containing Pavo's log files."},
    {kDeleteSucceeded, L"Pavo's data files have been successfully deleted."},
    {kDeleteFailed, L"An error occurred while deleting Pavo's data files. Some files may not have been deleted."},
    {kZipSucceeded, L"Successfully created zip file containing Pavo logs."},
    {kZipFailed, L"Failed to create zip file of Pavo logs."},
};

}  // namespace

const wchar_t* loadString(int id) {
    for (const StringEntry& entry : kStrings) {
        if (entry.id == id)
            return entry.text;
    }
    return L"";
}

int runningStringId(Job job) {
    return job == Job::DeleteData ? kDeleteRunning : kZipRunning;
}

int outcomeStringId(Job job, bool succeeded) {
    if (job == Job::DeleteData)
        return succeeded ? kDeleteSucceeded : kDeleteFailed;
    return succeeded ? kZipSucceeded : kZipFailed;
}

}  // namespace supporttool
