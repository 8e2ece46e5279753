// Error codes of the component model, left with setLastError. The texts of the codes with
// one are registered at the first registerFactory call of the process.
#pragma once

namespace Tarvo {
namespace Component {

enum ComponentError : int {
    errInterfaceNotFound = 0x10030000,
    errClassNotFound = 0x10030001,
    errClientNotFound = 0x10030002,
    errClientNotExist = 0x10030003,
    errNotLogin = 0x10030004,
    errTryingLogin = 0x10030005,
    errUserNameInvalid = 0x10030006,
    errPasswordInvalid = 0x10030007,
    errPeerBlocked = 0x10030008,
    errPeerInBlacklist = 0x10030009,
    errUserNameUsed = 0x1003000a,
    errTooManyConnections = 0x1003000b,
    errNoAuthority = 0x1003000c,
    errCreateObjectFailed = 0x1003000d,
    errGetInstanceFailed = 0x1003000e,
    errLoginChallenge = 0x1003000f,
    // An operation that an object does not provide (no text is registered).
    errNotSupported = 0x10030010,
    errUserOrPasswordInvalid = 0x10030015,
};

} // namespace Component
} // namespace Tarvo
