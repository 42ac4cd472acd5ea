#pragma once
// What the log-in and reconnect dialogs ask of the application: send the
// attach request (the front-end proxy's post2attach), stop a log-in the user
// cancelled, leave the program, and open the account dialogs.
// Passed down by the application so that the dialogs never call it.
#include <functional>
#include <memory>
#include <string>

namespace jelvan {

class JgdAccountDialogs;

struct JgdLoginActions {
    // (domain, user, password, location, daemon mode) -> the proxy's result.
    std::function<int(const std::string&, const std::string&, const std::string&, const std::string&, bool)> attach;
    // The final exit with code 0; ends the process.
    std::function<void()> quit;
    // The user cancelled the log-in under way: the back end stops it (a
    // log-out that keeps it running) and waits for the next attach.
    std::function<int()> cancel;
    // The dialogs of the links "New Account" and "Reset Password"; none:
    // the links only log.
    std::shared_ptr<JgdAccountDialogs> accounts;
};

}  // namespace jelvan
