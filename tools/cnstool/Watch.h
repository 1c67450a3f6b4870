// cnstool watch: waits for cards in the PC/SC readers and reads each one that comes, one JSON
// object a line per event, until interrupted or after --count cards.
#pragma once

struct Options;
namespace cns {
class CardSession;
}

// The command's function in the table (it opens each card itself: session is null).
int Watch(const Options& options, cns::CardSession* session);
