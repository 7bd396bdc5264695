// File work on behalf of the user in front of the computer.
//
// The service's session helper runs as the system account, but the folders
// it receives into and the files the user offers belong to the user, who can
// swap any folder of theirs for a junction at any moment. Every file
// operation of the transfer therefore runs inside a sessionUserScope: while
// it lasts, the calling thread acts with the rights of the user logged on in
// the process's session, so a link can never lead the system account's own
// rights anywhere. For every other process (quick mode, the device test,
// Linux) the scope changes nothing.
#pragma once

#include "base/error.hpp"

namespace orlo {

class sessionUserScope {
public:
    sessionUserScope();
    ~sessionUserScope();
    sessionUserScope(const sessionUserScope&) = delete;
    sessionUserScope& operator=(const sessionUserScope&) = delete;

    // An error when there is a user to act for and the thread could not:
    // the operation must not go on with the process's own rights.
    const Status& status() const { return status_; }

private:
    Status status_;
    // Whether this scope started acting for the user (the outermost one on
    // its thread, with a user to act for).
    bool acting_ = false;
};

}  // namespace orlo
