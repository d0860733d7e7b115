// The tool's string table and the layout of its dialog, in the dialog units of its template.
#pragma once

#include "supporttool/arguments.h"

namespace supporttool {

inline constexpr const wchar_t* kToolTitle = L"Pavo Support Tool";
inline constexpr const wchar_t* kUnrecognizedParameterFormat = L"Unrecognized parameter: %s";
inline constexpr const wchar_t* kNoFunctionText = L"No function specified in program arguments.";
inline constexpr const wchar_t* kInternalErrorFormat = L"Internal error in file %s, line %d.";

enum StringId {
    kDeleteRunning = 104,
    kZipRunning = 105,
    kDeleteSucceeded = 106,
    kDeleteFailed = 107,
    kZipSucceeded = 108,
    kZipFailed = 110,
};

// The text of a string id; empty for an id the table does not hold.
const wchar_t* loadString(int id);

// The text shown while job runs, and the one shown when it has ended.
int runningStringId(Job job);
int outcomeStringId(Job job, bool succeeded);

// Dialog template: 309 x 142 units with the message, the progress bar and OK.
struct DialogBox {
    int x, y, width, height;
};
inline constexpr DialogBox kDialogSize{0, 0, 309, 142};
inline constexpr DialogBox kMessageBox{7, 22, 295, 45};
inline constexpr DialogBox kProgressBox{32, 88, 245, 14};
inline constexpr DialogBox kOkBox{252, 121, 50, 14};

// Base units of the template's 8-point font at 96 dots per inch: a unit is a quarter of the
// average character width across and an eighth of its height down.
inline constexpr int kBaseUnitX = 6;
inline constexpr int kBaseUnitY = 13;
constexpr int unitsToPixelsX(int units) {
    return units * kBaseUnitX / 4;
}
constexpr int unitsToPixelsY(int units) {
    return units * kBaseUnitY / 8;
}

}  // namespace supporttool
