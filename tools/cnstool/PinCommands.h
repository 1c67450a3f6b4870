// The PIN commands beyond verify-pin: its state, a change, an unblock with the PUK.
#pragma once

struct Options;
namespace cns {
class CardSession;
}

int PinStatusCommand(const Options& options, cns::CardSession* session);
int ChangePinCommand(const Options& options, cns::CardSession* session);
int UnblockPinCommand(const Options& options, cns::CardSession* session);
