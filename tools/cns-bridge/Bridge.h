// cns-bridge's service: the HTTP interface on the loopback addresses (Boost.Beast over
// Boost.Asio), its rules for hosts and origins, the card answers and the event streams.
#pragma once

#include <memory>
#include <string>

#include "Allowlist.h"

struct BridgeOptions {
    int port = 7373;
    Allowlist allowlist;
    std::string reader;      // --reader: only that reader
    bool simulated = false;  // the built-in demo card, or cardFile's
    std::string cardFile;
};

class Bridge {
  public:
    explicit Bridge(BridgeOptions options);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Opens the simulated card, or makes the card monitor. out: error. Returns false after
    // setting it. Before any thread that may call Stop.
    bool Open(std::string& error);
    // Binds 127.0.0.1 (and ::1 where the machine has it) on the port.
    //   out: error. Returns the port bound, or 0 after setting error.
    int Bind(std::string& error);
    // Serves until Stop. Returns when every connection has ended.
    void Serve();
    // From any thread: stops accepting, ends the event streams.
    void Stop();
    // What a connection that read these bytes would be sent, through the same parser, rules
    // and routes: the answer's head and body ("" while the head is not complete); for an
    // event stream its head and the events of the cards present. Needs no Bind: the fuzzer's.
    std::string Respond(const std::string& bytes);

  private:
    struct State;
    std::unique_ptr<State> state_;
};
