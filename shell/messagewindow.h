// The program's own loop, used with the "multi-threaded-message-loop" switch: it ends when the
// quit command arrives, with that command's code. UI thread, except postCommand.
#pragma once

namespace shell {

class MessageWindow {
public:
    MessageWindow();
    ~MessageWindow();
    MessageWindow(const MessageWindow&) = delete;
    MessageWindow& operator=(const MessageWindow&) = delete;

    // Any thread. The quit command (32500) ends the loop with code 0; others are ignored.
    void postCommand(int command);
    // Runs until quit; returns the quit code.
    int run();

    struct PlatformData;

private:
    PlatformData* data_;
};

}  // namespace shell
