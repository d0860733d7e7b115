// The desktop's "open" action for documents and web addresses (the shell's open verb).
#pragma once

#include "quoraxlib/text.h"

namespace desktop {

// Results follow the shell's convention: above 32 is success, 32 or less a failure code
// (2 file not found, 5 refused, 31 no application for it).
constexpr int kShellOpenSucceeded = 42;
constexpr int kShellFileNotFound = 2;
constexpr int kShellAccessDenied = 5;
constexpr int kShellNoAssociation = 31;

// Opens a local file or folder with its default application. On failure `cause`, when given,
// gets the system's own words for it.
int shellOpenPath(const quoraxlib::tstring& path, quoraxlib::tstring* cause = nullptr);

// Opens an http, https or mailto address with its default handler; any other scheme (file,
// javascript, a custom handler's) is refused with kShellAccessDenied and nothing is started.
int shellOpenUrl(const quoraxlib::tstring& url);

// True for the schemes shellOpenUrl hands on (compared without regard to case).
bool isExternalBrowserUrl(const quoraxlib::tstring& url);

}  // namespace desktop
