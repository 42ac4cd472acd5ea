#pragma once
// Tunables of the account dialogs, each with its reason.
namespace jelvan {
namespace account {

// A password change or reset is one short exchange with the account service.
constexpr int kPasswordWaitMs = 30000;
// Making an account also makes its keys and records on the service: twice as long.
constexpr int kRegistrationWaitMs = 60000;

// Password bounds of both forms, and user name bounds of the registration.
constexpr int kMinPasswordLength = 5;
constexpr int kMaxPasswordLength = 20;
constexpr int kMinUserLength = 3;
constexpr int kMaxUserLength = 25;
// Shorter than a@b.c cannot be an address to mail a token to.
constexpr int kMinEmailLength = 5;

// A "Message" box narrower than about 300 pixels was mapped but never got its
// first paint on an X display without a window manager (GTK kept its updates
// frozen; boxes of 222 and 247 pixels stayed black, 321 and wider painted):
// the box is at least this wide.
constexpr int kMessageBoxMinWidthPx = 330;

}  // namespace account
}  // namespace jelvan
