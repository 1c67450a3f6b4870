// The PIN commands beyond verify-pin: its state, a change, an unblock with the PUK.
#pragma once

struct Options;
class CardSession;

int PinStatusCommand(const Options& options, CardSession* session);
int ChangePinCommand(const Options& options, CardSession* session);
int UnblockPinCommand(const Options& options, CardSession* session);
