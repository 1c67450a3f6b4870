/*
 * Serves card data over HTTP on the loopback addresses: JSON for single requests, and a
 * server-sent event stream for cards coming and going. Open prepares the simulated card or the
 * monitor, Bind listens, and Serve runs the network until Stop. A Connection lives on its strand,
 * kept alive by its pending handlers; it gives a parsed head to State::Handle on a worker thread,
 * which posts the Reply back to Send. The monitor's thread reads inserted cards and Publish queues
 * the result for the streams. connectionsMutex guards the connection map and counts, eventsMutex
 * the present cards, subscribers and their queues.
 */
#include "Bridge.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "CardData.h"
#include "CardSession.h"
#include "Certificate.h"
#include "Json.h"
#include "KESTROPcsc.h"
#include "PrintableText.h"

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

constexpr std::size_t kMaxConnections = 32;
constexpr std::size_t kMaxHeadBytes = 8192;          // the request line and headers together
constexpr auto kHeadTime = std::chrono::seconds(2);  // for all of them, and a keep-alive pause
constexpr unsigned long kCardWaitMs = 3000;          // for a card another program holds
constexpr auto kKeepAwake = std::chrono::seconds(15);
constexpr auto kWriteTime = std::chrono::seconds(30);  // a client reading nothing is dropped
constexpr std::size_t kMaxQueuedEvents = 64;           // a client further behind loses its stream
constexpr int kNetworkThreads = 2;                     // the card reads have threads of their own
constexpr int kAcceptPauseMs = 100;                    // after a failed accept

using Request = http::request<http::empty_body>;
using Response = http::response<http::string_body>;
using Parser = http::request_parser<http::empty_body>;

// What a request is answered: a JSON answer, a preflight's, or the head of an event stream.
struct Reply {
    Response response;
    bool events = false;  // the events follow the head
};

// Shared by ReadHead and Respond, so that both refuse the same heads; a longer one ends in
// header_limit, which HeadFailure answers with 431.
void LimitHead(Parser& parser) {
    parser.header_limit(kMaxHeadBytes);
}

std::string Hex(const std::vector<unsigned char>& bytes) {
    return KESTRO::FormatHex(bytes.data(), bytes.size(), "");
}

std::string Now() {
    return cns::holder::IsoTime(std::chrono::duration_cast<std::chrono::seconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count());
}

std::string Text(beast::string_view view) {
    return std::string(view.data(), view.size());
}

void SetJson(Response& response, unsigned status, const std::string& body) {
    response.result(status);
    response.set("X-Content-Type-Options", "nosniff");
    // The body may be a holder's personal data, which must not remain in a browser's cache.
    response.set(http::field::cache_control, "no-store");
    response.set(http::field::content_type, "application/json; charset=utf-8");
    response.body() = body;
}

void SetFailure(Response& response, const Failure& failure) {
    SetJson(response, static_cast<unsigned>(failure.status), failure.Body());
}

// The answer to a head the parser refused: too long, or not HTTP.
Reply HeadFailure(const beast::error_code& error) {
    Reply reply;
    // There is no parsed request whose version could be copied, so the answer is given as
    // HTTP/1.1.
    reply.response.version(11);
    if (error == http::error::header_limit) {
        SetFailure(reply.response,
                   MakeFailure(431, "bad_request", "request line or headers too long"));
    } else {
        SetFailure(reply.response, MakeFailure(400, "bad_request", "not a request this serves"));
    }
    // After a head that did not parse, nobody can tell where the next request would begin, so the
    // connection cannot be reused.
    reply.response.keep_alive(false);
    return reply;
}

// A query's text decoded: %XX as its byte, '+' as a space.
std::string Unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Two more characters must follow the '%', and the second is looked at only when the first
        // is a hex digit. "%41" gives 4 * 16 + 1 = 65, 'A'; a cut or wrong escape such as "%4" or
        // "%zz" stays as it is written.
        const int high =
            i + 2 < text.size() && text[i] == '%' ? KESTRO::HexDigitValue(text[i + 1]) : -1;
        const int low = high >= 0 ? KESTRO::HexDigitValue(text[i + 2]) : -1;
        if (low >= 0) {
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += text[i] == '+' ? ' ' : text[i];
        }
    }
    return out;
}

// The value of the target's query parameter name, when the query has it.
std::optional<std::string> QueryValue(const std::string& target, const std::string& name) {
    const std::size_t question = target.find('?');
    if (question == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream query(target.substr(question + 1));
    std::string pair;
    while (std::getline(query, pair, '&')) {
        const std::size_t equals = pair.find('=');
        // Split first and decoded after, so an escaped '&' or '=' stays part of its name or value.
        // The first match wins, and "?reader" without '=' gives an empty value, which differs from
        // nullopt, no such parameter.
        if (Unescape(pair.substr(0, equals)) == name) {
            return Unescape(equals == std::string::npos ? "" : pair.substr(equals + 1));
        }
    }
    return std::nullopt;
}

// What an event stream is sent: a card inserted (its data, or why it could not be read), a
// card removed.
struct Event {
    // Inserted is the default, and Watch and Open rely on it: for a card that was read they set
    // card and leave kind alone. EventText dereferences card for this kind, so an Inserted event
    // must have one.
    enum Kind { Inserted, Removed, Error } kind = Inserted;
    std::shared_ptr<const CardData> card;  // Inserted
    std::string reader;
    std::string error;  // Error: the code and its message
    std::string message;
};

// The blank line at the end of each text is what makes a client dispatch the event. The rights are
// applied here and not when the event is made, so one shared Event can show each origin just the
// keys it may have.
std::string EventText(const Event& event, const OriginRights& rights) {
    switch (event.kind) {
        case Event::Inserted:
            return "event: inserted\ndata: {\"reader\": " + JsonString(event.reader) +
                   ", \"atr\": " + JsonString(event.card->atr) +
                   ", \"card\": " + CardJson(*event.card, rights) + "}\n\n";
        case Event::Removed:
            return "event: removed\ndata: {\"reader\": " + JsonString(event.reader) + "}\n\n";
        case Event::Error:
            break;
    }
    return "event: error\ndata: {\"reader\": " + JsonString(event.reader) +
           ", \"error\": " + JsonString(event.error) +
           ", \"message\": " + JsonString(event.message) + "}\n\n";
}

// A default OriginRights allows everything. It is a namespace constant because RightsOf returns a
// reference, which a local could not back.
const OriginRights kEverything;

// The rights of the request's origin; a request without Origin (a local program) has all.
const OriginRights& RightsOf(const Allowlist& allowlist, const Request& request) {
    // An origin that is not in the list would also end at kEverything, so call this only for
    // requests that CheckRequest let through; it has answered unlisted origins with 403.
    const auto found = allowlist.find(Text(request[http::field::origin]));
    return found != allowlist.end() ? found->second : kEverything;
}

}  // namespace

struct Bridge::State {
    struct Connection;

    BridgeOptions options;
    // The port asked for until Bind puts the one really bound here. CheckRequest compares the Host
    // header with it, so it has to be right before a request comes.
    int port = 0;
    net::io_context network;
    tcp::acceptor v4{network};
    tcp::acceptor v6{network};
    // Set by whichever thread calls Stop and read by the network, monitor and worker threads,
    // hence atomic.
    std::atomic<bool> stopping{false};

    // The connections, those beyond kMaxConnections (answered busy) counted apart, and the
    // threads that answer their requests.
    std::mutex connectionsMutex;
    // Notified when a connection ends or a worker is done; Serve waits on it for working to reach
    // 0.
    std::condition_variable connectionsChanged;
    // Weak, so that the map keeps no connection alive; a connection takes its own entry out in its
    // destructor.
    std::map<Connection*, std::weak_ptr<Connection>> connections;
    std::size_t refusing = 0;
    int working = 0;

    std::mutex simulatedMutex;  // a session serves one thread at a time
    std::unique_ptr<cns::CardSession> simulated;

    // The cards the monitor saw, and the event streams.
    std::mutex eventsMutex;
    // Replayed to a stream when it subscribes, so a client learns of cards inserted before it
    // came; Card also takes the ATR from here.
    std::map<std::string, std::shared_ptr<const Event>> present;  // reader: its Inserted
    std::map<Connection*, std::weak_ptr<Connection>> subscribers;
    std::unique_ptr<KESTRO::CCardMonitor> monitor;
    std::thread monitorThread;

    // Members are initialized in the order of their declaration, so options must stay declared
    // before port, which reads it after the move.
    explicit State(BridgeOptions o) : options(std::move(o)), port(options.port) {}

    Reply Handle(const Request& request, bool overLimit);
    bool CheckRequest(const Request& request, Response& response, bool overLimit);
    void Status(Response& response);
    void Card(const Request& request, Response& response);
    void Log(const Request& request, const Response& response);
    void Publish(std::shared_ptr<const Event> event);
    void Watch();
    void Accept(tcp::acceptor& acceptor);
    void Admit(tcp::socket socket);
};

// One connection: requests read and answered one after another on its strand, each answer
// made on a thread of its own (a card read may wait seconds), or an event stream.
struct Bridge::State::Connection : std::enable_shared_from_this<Connection> {
    // A connection goes from Reading to Working and back for each request it keeps alive for;
    // Working lasts until the answer is written. Streaming is never left for another request.
    // Changed only on the strand, so it needs no lock.
    enum class Phase { Reading, Working, Streaming, Ended };

    State& s;
    const bool over;  // beyond kMaxConnections: answered busy
    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    std::optional<Parser> parser;
    Phase phase = Phase::Reading;
    // An event stream's: what is queued (under s.eventsMutex), what is being written.
    OriginRights rights;
    // This and overflowed are filled by Publish from the monitor's thread, so they need the mutex;
    // writing and outgoing belong to the strand alone.
    std::deque<std::shared_ptr<const Event>> queue;
    bool overflowed = false;
    bool writing = false;
    // Owns the bytes of the write under way: the asynchronous write keeps a reference to them, so
    // they may not change until its handler has run.
    std::string outgoing;
    net::steady_timer awake;
    char probe[1];

    Connection(State& state, tcp::socket socket, bool beyond)
        : s(state), over(beyond), stream(std::move(socket)), awake(stream.get_executor()) {}

    // Runs wherever the last reference is dropped, and takes connectionsMutex: whoever holds that
    // mutex must not release a connection, or the thread would block on itself.
    ~Connection() {
        const std::lock_guard<std::mutex> lock(s.connectionsMutex);
        s.connections.erase(this);
        if (over) {
            --s.refusing;
        }
        s.connectionsChanged.notify_all();
    }

    void ReadHead() {
        phase = Phase::Reading;
        // A parser serves one message, so each request gets a new one. The buffer is kept, as it
        // may already hold the beginning of the next request.
        parser.emplace();
        LimitHead(*parser);
        stream.expires_after(kHeadTime);
        http::async_read_header(stream, buffer, *parser,
                                [self = shared_from_this()](beast::error_code error, std::size_t) {
                                    self->OnHead(error);
                                });
    }

    void OnHead(const beast::error_code& error) {
        // These errors leave nobody to answer, or nothing that was asked. What remains, such as a
        // malformed or overlong head, still gets an answer from HeadFailure.
        if (error == http::error::end_of_stream || error == beast::error::timeout ||
            error == net::error::operation_aborted || error == net::error::connection_reset ||
            (error && buffer.size() == 0)) {
            Close();  // gone, silent past the head's time, or the service stopping
            return;
        }
        if (error) {
            Send(std::make_shared<Reply>(HeadFailure(error)));
            return;
        }
        // The head's two seconds must not run on while the worker reads the card, which may take
        // longer.
        stream.expires_never();
        phase = Phase::Working;
        // While the worker runs, this connection has no operation pending. Without the guard
        // network.run() could find nothing left to do and return before the answer is posted.
        auto work = net::make_work_guard(s.network);
        {
            const std::lock_guard<std::mutex> lock(s.connectionsMutex);
            // Counted before the thread starts; counted inside it, Serve could see 0 and return
            // while a worker was about to use the State.
            ++s.working;
        }
        std::thread([self = shared_from_this(), work]() mutable {
            State& state = self->s;
            // The worker may read the parser without a lock, since the strand starts nothing on
            // this connection until the reply is posted.
            auto reply = std::make_shared<Reply>(state.Handle(self->parser->get(), self->over));
            net::post(self->stream.get_executor(), [self, reply] { self->Send(reply); });
            // Released before the lock below: if the strand has already finished with the
            // connection, this is the last reference, and its destructor takes the same mutex. The
            // reference to State was taken first because self is empty from here on.
            self.reset();
            work.reset();
            const std::lock_guard<std::mutex> lock(state.connectionsMutex);
            // The worker's last use of the State: once the count is 0 and the mutex free, Serve
            // may return and the bridge be destroyed.
            --state.working;
            state.connectionsChanged.notify_all();
        }).detach();
    }

    void Send(const std::shared_ptr<Reply>& reply) {
        Response& response = reply->response;
        s.Log(parser->get(), response);
        if (reply->events) {
            StartStream(reply);
            return;
        }
        // A body is never read: the connection ends after any request that has one.
        const bool keep = !over && !s.stopping && parser->is_header_done() &&
                          parser->get().keep_alive() && response.keep_alive() &&
                          !parser->chunked() && parser->content_length().value_or(0) == 0;
        // Both calls must precede the write: the first tells the client whether it may reuse the
        // connection, and prepare_payload sets the Content-Length by which it finds the body's
        // end.
        response.keep_alive(keep);
        response.prepare_payload();
        stream.expires_after(kWriteTime);
        http::async_write(
            stream, response,
            [self = shared_from_this(), reply, keep](beast::error_code error, std::size_t) {
                // stopping is looked at again because it may have been set during the write. Stop
                // does nothing to a connection in Working, so without this it would go on to wait
                // for another request.
                if (error || !keep || self->s.stopping) {
                    self->Close();
                } else {
                    self->ReadHead();
                }
            });
    }

    void StartStream(const std::shared_ptr<Reply>& reply) {
        phase = Phase::Streaming;
        // Copied from the request now, since the stream's events are written long after its head
        // was handled.
        rights = RightsOf(s.options.allowlist, parser->get());
        // A stream has no length to announce, so its body is chunked, and from here on what is
        // sent must be framed as chunks, as Write and Finish do.
        reply->response.chunked(true);
        // The write uses the serializer, and the serializer the response, until the handler has
        // run; the handler therefore holds both.
        auto head = std::make_shared<http::response_serializer<http::string_body>>(reply->response);
        stream.expires_after(kWriteTime);
        writing = true;
        http::async_write_header(
            stream, *head,
            [self = shared_from_this(), reply, head](beast::error_code error, std::size_t) {
                self->writing = false;
                if (error) {
                    self->Close();
                    return;
                }
                // Only now, so that no event can be written ahead of the head.
                self->Subscribe();
            });
    }

    void Subscribe() {
        {
            const std::lock_guard<std::mutex> lock(s.eventsMutex);
            // Replay and subscription share one lock, as does Publish: a card inserted between
            // them would otherwise be missed, or be sent twice.
            for (const auto& card : s.present) {
                queue.push_back(card.second);
            }
            s.subscribers[this] = shared_from_this();
        }
        // A client sends nothing more on a stream: anything it does, its leaving included,
        // ends the stream at once.
        stream.expires_never();
        stream.async_read_some(
            net::buffer(probe),
            [self = shared_from_this()](beast::error_code, std::size_t) { self->Close(); });
        KeepAwake();
        Flush();
    }

    // On the strand: what is queued, written when no write is under way.
    void Flush() {
        // One write at a time: what is queued meanwhile waits, and Write's handler calls Flush
        // again to fetch it.
        if (phase != Phase::Streaming || writing) {
            return;
        }
        std::string text;
        bool end = false;
        {
            const std::lock_guard<std::mutex> lock(s.eventsMutex);
            // When the stream is to end, the text gathered below is dropped and only the closing
            // chunk goes out.
            end = s.stopping || overflowed;
            // All that waits is joined into one text and so into one chunk. The lock covers the
            // queue alone and is released before writing, as Close, which a write may lead to,
            // takes it too.
            for (const auto& event : queue) {
                text += EventText(*event, rights);
            }
            queue.clear();
        }
        if (end) {
            Finish();
        } else if (!text.empty()) {
            Write(std::move(text));
        }
    }

    void Write(std::string text) {
        writing = true;
        outgoing = std::move(text);
        stream.expires_after(kWriteTime);
        // make_chunk adds the chunk's size line and ending around outgoing without copying it.
        net::async_write(stream, http::make_chunk(net::buffer(outgoing)),
                         [self = shared_from_this()](beast::error_code error, std::size_t) {
                             self->writing = false;
                             if (error) {
                                 self->Close();
                             } else {
                                 self->Flush();
                             }
                         });
    }

    // Arms itself again every 15 seconds. A line that begins with ':' is a comment that event
    // stream clients ignore, but writing it shows when a client is gone.
    void KeepAwake() {
        awake.expires_after(kKeepAwake);
        awake.async_wait([self = shared_from_this()](beast::error_code error) {
            // Close cancels the timer, which arrives here as an error; returning drops this
            // handler's reference, without which the connection would never be destroyed.
            if (error || self->phase != Phase::Streaming) {
                return;
            }
            // With a write under way the line is left out: the stream is not idle then, and a
            // second write would mix with the first.
            if (!self->writing) {
                self->Write(": awake\n\n");
            }
            self->KeepAwake();
        });
    }

    // The stream's end, for a stop or a client too far behind.
    void Finish() {
        // Ended keeps Flush and KeepAwake from writing after the last chunk, which tells the
        // client that the body is complete rather than cut off. One second is allowed for it.
        phase = Phase::Ended;
        writing = true;
        stream.expires_after(std::chrono::seconds(1));
        net::async_write(
            stream, http::make_chunk_last(),
            [self = shared_from_this()](beast::error_code, std::size_t) { self->Close(); });
    }

    // On the strand, for Stop: what waits for a request ends now, a stream with its end (or
    // at once, when its client is not reading).
    void Stop() {
        // Working is left alone: its answer still goes out, and Send's handler closes the
        // connection. For an idle stream Flush finds stopping set and goes to Finish.
        if (phase == Phase::Reading || (phase == Phase::Streaming && writing)) {
            Close();
        } else if (phase == Phase::Streaming) {
            Flush();
        }
    }

    // May run more than once for a connection: closing the socket aborts the stream's pending
    // read, whose handler calls it again. By then there is no subscriber to erase and no timer to
    // cancel. Callers must not hold eventsMutex.
    void Close() {
        if (phase == Phase::Streaming || phase == Phase::Ended) {
            const std::lock_guard<std::mutex> lock(s.eventsMutex);
            s.subscribers.erase(this);
        }
        phase = Phase::Ended;
        awake.cancel();
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream.close();
    }
};

// False means that the response is already complete, not always that it is a refusal: a preflight
// ends here with 204. The order matters, as the headers set for an allowed origin have to be there
// for the refusals that follow.
bool Bridge::State::CheckRequest(const Request& request, Response& response, bool overLimit) {
    if (overLimit) {
        response.keep_alive(false);
        SetFailure(response, MakeFailure(503, "busy", "too many connections at once"));
        return false;
    }
    const std::string host = Text(request[http::field::host]);
    const std::string suffix = ":" + std::to_string(port);
    if (request.count(http::field::host) != 1 ||
        (host != "127.0.0.1" + suffix && host != "localhost" + suffix &&
         host != "[::1]" + suffix)) {
        SetFailure(response, MakeFailure(421, "wrong_host",
                                         "this service answers only to "
                                         "127.0.0.1, localhost and [::1]"));
        return false;
    }
    if (request.count(http::field::origin) != 0) {
        const std::string origin = Text(request[http::field::origin]);
        // The lookup by field name gives a single value, so a request with two Origin headers is
        // refused instead of being judged by one of them.
        if (request.count(http::field::origin) != 1 || options.allowlist.count(origin) == 0) {
            SetFailure(response, MakeFailure(403, "origin_not_allowed",
                                             "this origin is not in the allowlist"));
            return false;
        }
        // Set before the method and body checks, so that the page's script can read those errors
        // too. Vary tells caches that the answer depends on the Origin.
        response.set(http::field::access_control_allow_origin, origin);
        response.set(http::field::vary, "Origin");
    }
    if (request.method() != http::verb::get && request.method() != http::verb::options) {
        response.set(http::field::allow, "GET, OPTIONS");
        SetFailure(response, MakeFailure(405, "method_not_allowed", "only GET is served"));
        return false;
    }
    const std::string length = Text(request[http::field::content_length]);
    // "Content-Length: 0" is let through, since nothing follows it; Send uses the same test to
    // decide whether the connection can go on.
    if ((request.count(http::field::content_length) != 0 && length != "0") ||
        request.count(http::field::transfer_encoding) != 0) {
        SetFailure(response, MakeFailure(400, "bad_request", "a request carries no body"));
        return false;
    }
    if (request.method() == http::verb::options) {
        response.result(http::status::no_content);
        response.set(http::field::access_control_allow_methods, "GET");
        // Some browsers ask this before they let a public page reach a local address; without the
        // answer they would not send the GET.
        if (request["Access-Control-Request-Private-Network"] == "true") {
            response.set("Access-Control-Allow-Private-Network", "true");
        }
        return false;
    }
    return true;
}

Reply Bridge::State::Handle(const Request& request, bool overLimit) {
    Reply reply;
    Response& response = reply.response;
    response.version(request.version());
    if (!CheckRequest(request, response, overLimit)) {
        return reply;
    }
    const std::string target = Text(request.target());
    // The query is cut off for the choice of resource, so "/v1/card?reader=X" reaches Card, which
    // reads the query from the target itself.
    const std::string path = target.substr(0, target.find('?'));
    if (path == "/v1/status") {
        Status(response);
    } else if (path == "/v1/card") {
        Card(request, response);
    } else if (path == "/v1/events") {
        // Only the head is made here. The events are added by whoever gets the reply: StartStream
        // on a connection, Respond for plain bytes.
        response.result(http::status::ok);
        response.set("X-Content-Type-Options", "nosniff");
        response.set(http::field::cache_control, "no-store");
        response.set(http::field::content_type, "text/event-stream");
        reply.events = true;
    } else {
        SetFailure(response, MakeFailure(404, "not_found", "no such resource"));
    }
    return reply;
}

// One line a request: never a value of the card's.
void Bridge::State::Log(const Request& request, const Response& response) {
    const std::string origin = request.count(http::field::origin) != 0
                                   ? Text(request[http::field::origin])
                                   : std::string("-");
    const std::string target = Text(request.target());
    const std::string method = Text(request.method_string());
    // Origin, method and target are the client's own text, hence Printable. The query is left out,
    // and a head that failed before its method was known shows "-".
    const std::string line = Now() + " " + cns::text::Printable(origin) + " " +
                             cns::text::Printable(method.empty() ? "-" : method) + " " +
                             cns::text::Printable(target.substr(0, target.find('?'))) + " " +
                             std::to_string(response.result_int()) + "\n";
    // Written as one piece, so that lines from two network threads do not run into each other.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void Bridge::State::Status(Response& response) {
    std::string readers;
    if (options.simulated) {
        readers = "{\"name\": \"simulated\", \"card\": true}";
    } else {
        std::vector<KESTRO::ReaderInfo> found;
        // A nonzero code is the failure; an empty list of readers is not one and is answered with
        // "readers": [].
        if (const long rc = KESTRO::ListReaders(found)) {
            SetFailure(response, FailureFor(rc, true));
            return;
        }
        for (const KESTRO::ReaderInfo& reader : found) {
            readers += (readers.empty() ? "{\"name\": " : ", {\"name\": ") +
                       JsonString(reader.name) +
                       ", \"card\": " + (reader.cardPresent ? "true}" : "false}");
        }
    }
    SetJson(
        response, 200,
        std::string("{\"version\": \"") + CNS_VERSION + "\", \"readers\": [" + readers + "]}\n");
}

void Bridge::State::Card(const Request& request, Response& response) {
    CardData data;
    Failure failure;
    if (options.simulated) {
        // All requests share the one simulated session, while those for a real card open a session
        // of their own below.
        const std::lock_guard<std::mutex> lock(simulatedMutex);
        data.reader = "simulated";
        failure = ReadCard(*simulated, data);
    } else {
        KESTRO::PcscOpenOptions open;
        // A reader named in the query goes before the configured one; an empty value in the query
        // counts as named.
        open.reader = QueryValue(Text(request.target()), "reader").value_or(options.reader);
        open.sharingWaitMs = kCardWaitMs;
        std::unique_ptr<cns::CardSession> session;
        if (const long rc = cns::CardSession::OpenPcsc(open, session, {}, &data.reader)) {
            SetFailure(response, FailureFor(rc, true));
            return;
        }
        {
            const std::lock_guard<std::mutex> lock(eventsMutex);
            // The ATR comes from what the monitor recorded for the reader that was opened. When
            // the monitor has no entry for it yet, data.atr stays as it was constructed.
            const auto seen = present.find(data.reader);
            if (seen != present.end() && seen->second->card) {
                data.atr = seen->second->card->atr;
            }
        }
        failure = ReadCard(*session, data);
    }
    if (failure.status != 0) {
        SetFailure(response, failure);
        return;
    }
    SetJson(response, 200, CardJson(data, RightsOf(options.allowlist, request)) + "\n");
}

void Bridge::State::Publish(std::shared_ptr<const Event> event) {
    const std::lock_guard<std::mutex> lock(eventsMutex);
    // An Error changes nothing in present, so a card that could not be read is told to the streams
    // open now but not replayed to later ones.
    if (event->kind == Event::Inserted) {
        present[event->reader] = event;
    } else if (event->kind == Event::Removed) {
        present.erase(event->reader);
    }
    for (const auto& subscriber : subscribers) {
        if (const std::shared_ptr<Connection> connection = subscriber.second.lock()) {
            // With 64 events waiting the next one is not queued; the mark makes Flush end the
            // stream, so that a slow client cannot make the queue grow without limit or miss an
            // event unnoticed.
            if (connection->queue.size() >= kMaxQueuedEvents) {
                connection->overflowed = true;
            } else {
                connection->queue.push_back(event);
            }
            // Flush uses phase and writing, which belong to the strand, so it is posted there and
            // not called from the monitor's thread.
            net::post(connection->stream.get_executor(), [connection] { connection->Flush(); });
        }
    }
}

// The card monitor's events, each inserted card read once for every stream.
void Bridge::State::Watch() {
    while (!stopping) {
        KESTRO::CardEvent event;
        // The wait is limited, so stopping is looked at again even when no card moves.
        const long rc = monitor->wait(1000, event);
        if (rc != 0) {
            continue;  // a quiet second, the service away (its loss came as an event), a stop
        }
        auto published = std::make_shared<Event>();
        published->reader = event.reader;
        switch (event.kind) {
            case KESTRO::CardEventKind::Inserted: {
                // The card is read before Publish takes eventsMutex, so a slow card does not hold
                // up streams that subscribe or flush meanwhile.
                auto data = std::make_shared<CardData>();
                data->reader = event.reader;
                data->atr = Hex(event.atr);
                KESTRO::PcscOpenOptions open;
                open.reader = event.reader;
                open.sharingWaitMs = kCardWaitMs;
                std::unique_ptr<cns::CardSession> session;
                Failure failure;
                if (const long opened = cns::CardSession::OpenPcsc(open, session)) {
                    failure = FailureFor(opened, true);
                } else {
                    failure = ReadCard(*session, *data);
                }
                if (failure.status != 0) {
                    // A failed read still tells the clients that something happened in this
                    // reader, as an error in place of the insertion.
                    published->kind = Event::Error;
                    published->error = failure.code;
                    published->message = failure.message;
                } else {
                    published->card = data;
                }
                break;
            }
            case KESTRO::CardEventKind::Removed:
                published->kind = Event::Removed;
                break;
            case KESTRO::CardEventKind::ServiceLost:
                published->kind = Event::Error;
                published->error = "no_service";
                published->message = "the PC/SC service went away";
                break;
            case KESTRO::CardEventKind::ServiceBack:
                // Goes on with the while loop, past Publish: the service's return is not reported
                // to clients.
                continue;
        }
        Publish(published);
    }
}

void Bridge::State::Accept(tcp::acceptor& acceptor) {
    // Each accepted socket gets a strand of its own, on which its handlers run one at a time
    // although two threads serve the network.
    acceptor.async_accept(net::make_strand(network),
                          [this, &acceptor](beast::error_code error, tcp::socket socket) {
                              // Ends the chain of accepts. Were it armed again after Stop,
                              // network.run() would never run out of work and Serve would not
                              // return.
                              if (stopping || error == net::error::operation_aborted) {
                                  return;
                              }
                              if (!error) {
                                  Admit(std::move(socket));
                                  Accept(acceptor);
                                  return;
                              }
                              // Out of descriptors, say: accepting again at once would spin
                              // while it lasts, so wait a little first.
                              auto pause = std::make_shared<net::steady_timer>(
                                  network, std::chrono::milliseconds(kAcceptPauseMs));
                              // The handler holds the timer, which would otherwise be destroyed at
                              // the end of this block and its wait cancelled.
                              pause->async_wait([this, &acceptor, pause](beast::error_code) {
                                  if (!stopping) {
                                      Accept(acceptor);
                                  }
                              });
                          });
}

void Bridge::State::Admit(tcp::socket socket) {
    // Declared outside the locked block, so that this reference is dropped when the mutex is free
    // again.
    std::shared_ptr<Connection> connection;
    {
        const std::lock_guard<std::mutex> lock(connectionsMutex);
        // Connections already being refused do not count against the limit. With 32 ordinary ones
        // open, the next 32 are admitted to be told 503, and one beyond those is dropped by the
        // return below.
        const bool over = connections.size() - refusing >= kMaxConnections;
        if (over && refusing >= kMaxConnections) {
            return;  // a flood: closed unanswered
        }
        connection = std::make_shared<Connection>(*this, std::move(socket), over);
        connections[connection.get()] = connection;
        refusing += over ? 1 : 0;
    }
    // The map holds a weak reference, so the captured one keeps the connection alive until
    // ReadHead's own handler holds it.
    net::dispatch(connection->stream.get_executor(), [connection] { connection->ReadHead(); });
}

Bridge::Bridge(BridgeOptions options) : state_(std::make_unique<State>(std::move(options))) {}

// Watch uses the State, so its thread must have ended before the State goes; Stop makes it leave
// its loop.
Bridge::~Bridge() {
    Stop();
    if (state_->monitorThread.joinable()) {
        state_->monitorThread.join();
    }
}

bool Bridge::Open(std::string& error) {
    State& s = *state_;
    if (!s.options.simulated) {
        // Made here, before any thread that may Stop it: Serve only starts its thread.
        s.monitor = std::make_unique<KESTRO::CCardMonitor>(s.options.reader);
        return true;
    }
    if (!cns::CardSession::OpenSimulated(s.options.cardFile.empty() ? nullptr : &s.options.cardFile,
                                         s.simulated, error)) {
        return false;
    }
    auto data = std::make_shared<CardData>();
    data->reader = "simulated";
    // A simulated card that cannot be read does not fail Open: the streams begin without a card,
    // and a request to Card reports the reason. present is written without its mutex, as Serve has
    // started no thread yet.
    if (ReadCard(*s.simulated, *data).status == 0) {
        auto inserted = std::make_shared<Event>();
        inserted->reader = "simulated";
        inserted->card = data;
        s.present["simulated"] = inserted;
    }
    return true;
}

namespace {

// Each step runs only if the one before succeeded. On failure the acceptor is left closed, which
// Serve tests for with is_open before it accepts on IPv6.
bool Listen(tcp::acceptor& acceptor, const tcp::endpoint& endpoint) {
    beast::error_code error;
    acceptor.open(endpoint.protocol(), error);
    if (!error && endpoint.address().is_v6()) {
        // Has to be set before bind; it keeps this socket to IPv6, so it does not compete with the
        // IPv4 one for the port.
        acceptor.set_option(net::ip::v6_only(true), error);
    }
#if !defined(_WIN32)  // on Windows the option lets another program take the port
    if (!error) {
        // Lets a restarted service take its port again while connections of the earlier run are
        // still in TIME_WAIT.
        acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    }
#endif
    if (!error) {
        acceptor.bind(endpoint, error);
    }
    if (!error) {
        acceptor.listen(net::socket_base::max_listen_connections, error);
    }
    if (error) {
        acceptor.close(error);
        return false;
    }
    return true;
}

}  // namespace

int Bridge::Bind(std::string& error) {
    State& s = *state_;
    const auto port = static_cast<unsigned short>(s.options.port);
    if (!Listen(s.v4, tcp::endpoint(net::ip::address_v4::loopback(), port))) {
        error = "cannot listen on 127.0.0.1 port " + std::to_string(s.options.port);
        return 0;
    }
    s.port = s.v4.local_endpoint().port();
    // A machine without IPv6 has 127.0.0.1 only.
    Listen(s.v6,
           tcp::endpoint(net::ip::address_v6::loopback(), static_cast<unsigned short>(s.port)));
    return s.port;
}

void Bridge::Serve() {
    State& s = *state_;
    if (s.monitor) {
        s.monitorThread = std::thread([&s] { s.Watch(); });
    }
    // The accepts come before run, which returns at once when there is nothing to wait for.
    s.Accept(s.v4);
    if (s.v6.is_open()) {
        s.Accept(s.v6);
    }
    std::vector<std::thread> threads;
    // Starts at 1 because the calling thread is one of the kNetworkThreads: with 2, one more is
    // made.
    for (int i = 1; i < kNetworkThreads; ++i) {
        threads.emplace_back([&s] { s.network.run(); });
    }
    s.network.run();
    for (std::thread& thread : threads) {
        thread.join();
    }
    // The workers are detached and cannot be joined. One may still be on its last lines when run
    // returns, so the State must be kept until the count is 0.
    std::unique_lock<std::mutex> lock(s.connectionsMutex);
    s.connectionsChanged.wait(lock, [&s] { return s.working == 0; });
}

void Bridge::Stop() {
    State& s = *state_;
    // Only the first call does the work; the destructor's call after an explicit Stop returns
    // here.
    if (s.stopping.exchange(true)) {
        return;
    }
    if (s.monitor) {
        s.monitor->cancel();
    }
    net::post(s.network, [&s] {
        beast::error_code ignored;
        s.v4.close(ignored);
        s.v6.close(ignored);
        std::vector<std::shared_ptr<State::Connection>> all;
        {
            // Taken out first: the last reference to one released here would end it under
            // the lock its destructor takes.
            const std::lock_guard<std::mutex> lock(s.connectionsMutex);
            for (const auto& entry : s.connections) {
                if (std::shared_ptr<State::Connection> connection = entry.second.lock()) {
                    all.push_back(std::move(connection));
                }
            }
        }
        // Each connection is stopped on its own strand, since Stop looks at phase and writing.
        for (const std::shared_ptr<State::Connection>& connection : all) {
            net::post(connection->stream.get_executor(), [connection] { connection->Stop(); });
        }
    });
}

// Answers a request given as bytes, without a socket, by the same Handle as a connection. An
// unfinished head gives an empty string, and the Host check uses the configured port unless Bind
// has replaced it.
std::string Bridge::Respond(const std::string& bytes) {
    State& s = *state_;
    Parser parser;
    LimitHead(parser);
    beast::error_code error;
    parser.put(net::buffer(bytes), error);
    if (error == http::error::need_more) {
        return std::string();  // a connection waits for the rest
    }
    Reply reply = error ? HeadFailure(error) : s.Handle(parser.get(), false);
    std::string events;
    if (reply.events) {
        const std::lock_guard<std::mutex> lock(s.eventsMutex);
        // A stream's answer here is its head and the cards present now, as plain text without
        // chunk framing; later events are not waited for.
        for (const auto& card : s.present) {
            events += EventText(*card.second, RightsOf(s.options.allowlist, parser.get()));
        }
    } else {
        reply.response.prepare_payload();
    }
    std::ostringstream out;
    out << reply.response.base() << (reply.events ? events : reply.response.body());
    return out.str();
}
