#include "Bridge.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>

#include "CardData.h"
#include "CardSession.h"
#include "Certificate.h"
#include "Json.h"
#include "KESTROPcsc.h"
#include "PrintableText.h"

namespace {

constexpr int kMaxConnections = 32;
constexpr std::size_t kMaxHeadBytes = 8192;  // the request line and headers together
constexpr int kHeaderSeconds = 2;            // the request's headers must come within this
constexpr unsigned long kCardWaitMs = 3000;  // for a card another program holds (as cnstool)
constexpr auto kKeepAwake = std::chrono::seconds(15);
constexpr std::size_t kMaxQueuedEvents = 64;  // a client further behind loses its stream

// Set on the thread of a connection beyond the limit: it is answered 503 and closed.
thread_local bool tOverLimit = false;

// One thread per connection up to kMaxConnections (an event stream holds its thread for as
// long as it lasts, so a pool would starve); the connections beyond are answered "busy".
struct ConnectionCount {
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    int refusing = 0;
};

class ConnectionThreads : public httplib::TaskQueue {
  public:
    explicit ConnectionThreads(ConnectionCount& count) : count_(count) {}
    void enqueue(std::function<void()> fn) override {
        std::unique_lock<std::mutex> lock(count_.mutex);
        const bool over = count_.running >= kMaxConnections;
        if (over && count_.refusing >= kMaxConnections) {
            lock.unlock();  // a flood: refused on the accepting thread, within the header time
            tOverLimit = true;
            fn();
            tOverLimit = false;
            return;
        }
        ++(over ? count_.refusing : count_.running);
        std::thread([this, fn, over] {
            tOverLimit = over;
            fn();
            const std::lock_guard<std::mutex> done(count_.mutex);
            --(over ? count_.refusing : count_.running);
            count_.changed.notify_all();
        }).detach();
    }
    void shutdown() override {
        std::unique_lock<std::mutex> lock(count_.mutex);
        count_.changed.wait(lock, [this] { return count_.running == 0 && count_.refusing == 0; });
    }

  private:
    ConnectionCount& count_;
};

std::string Hex(const std::vector<unsigned char>& bytes) {
    return KESTRO::FormatHex(bytes.data(), bytes.size(), "");
}

std::string Now() {
    return cns::holder::IsoTime(std::chrono::duration_cast<std::chrono::seconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count());
}

// What an event stream is sent: a card inserted (its data, or why it could not be read), a
// card removed.
struct Event {
    enum Kind { Inserted, Removed, Error } kind = Inserted;
    std::shared_ptr<const CardData> card;  // Inserted
    std::string reader;
    std::string error;  // Error: the code and its message
    std::string message;
};

struct Subscriber {
    OriginRights rights;
    std::deque<std::shared_ptr<const Event>> queue;
    bool overflowed = false;
};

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

}  // namespace

struct Bridge::State {
    BridgeOptions options;
    int port = 0;
    httplib::Server v4;
    httplib::Server v6;
    bool hasV6 = false;
    ConnectionCount connections;
    std::atomic<bool> stopping{false};

    std::mutex simulatedMutex;  // a session serves one thread at a time
    std::unique_ptr<cns::CardSession> simulated;

    // The cards the monitor saw, and the event streams.
    std::mutex eventsMutex;
    std::condition_variable eventsChanged;
    std::map<std::string, std::shared_ptr<const Event>> present;  // reader: its Inserted
    std::list<Subscriber*> subscribers;
    std::unique_ptr<KESTRO::CCardMonitor> monitor;
    std::thread monitorThread;

    explicit State(BridgeOptions o) : options(std::move(o)) {}

    void Configure(httplib::Server& server);
    bool CheckRequest(const httplib::Request& request, httplib::Response& response);
    void Status(httplib::Response& response);
    void Card(const httplib::Request& request, httplib::Response& response);
    void Events(const httplib::Request& request, httplib::Response& response);
    void Publish(std::shared_ptr<const Event> event);
    void Watch();
};

namespace {

void SetJson(httplib::Response& response, int status, const std::string& body) {
    response.status = status;
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_header("Cache-Control", "no-store");
    response.set_content(body, "application/json; charset=utf-8");
}

void SetFailure(httplib::Response& response, const Failure& failure) {
    SetJson(response, failure.status, failure.Body());
}

const OriginRights kEverything;

// The rights of the request's origin; a request without Origin (a local program) has all.
const OriginRights& RightsOf(const Allowlist& allowlist, const httplib::Request& request) {
    const auto found = allowlist.find(request.get_header_value("Origin"));
    return found != allowlist.end() ? found->second : kEverything;
}

}  // namespace

bool Bridge::State::CheckRequest(const httplib::Request& request, httplib::Response& response) {
    if (tOverLimit) {
        response.set_header("Connection", "close");
        SetFailure(response, MakeFailure(503, "busy", "too many connections at once"));
        return false;
    }
    // The parser bounds each line; the lines together are bounded here.
    std::size_t head = request.method.size() + request.target.size() + request.version.size();
    for (const auto& header : request.headers) {
        head += header.first.size() + header.second.size() + 4;  // ": " and CRLF
    }
    if (head > kMaxHeadBytes) {
        SetFailure(response, MakeFailure(431, "bad_request", "request line or headers too long"));
        return false;
    }
    const std::string host = request.get_header_value("Host");
    const std::string suffix = ":" + std::to_string(port);
    if (host != "127.0.0.1" + suffix && host != "localhost" + suffix && host != "[::1]" + suffix) {
        SetFailure(response, MakeFailure(421, "wrong_host",
                                         "this service answers only to "
                                         "127.0.0.1, localhost and [::1]"));
        return false;
    }
    if (request.has_header("Origin")) {
        const std::string origin = request.get_header_value("Origin");
        if (options.allowlist.count(origin) == 0) {
            SetFailure(response, MakeFailure(403, "origin_not_allowed",
                                             "this origin is not in the allowlist"));
            return false;
        }
        response.set_header("Access-Control-Allow-Origin", origin);
        response.set_header("Vary", "Origin");
    }
    if (request.method != "GET" && request.method != "OPTIONS") {
        response.set_header("Allow", "GET, OPTIONS");
        SetFailure(response, MakeFailure(405, "method_not_allowed", "only GET is served"));
        return false;
    }
    const std::string length = request.get_header_value("Content-Length");
    if ((!length.empty() && length != "0") || request.has_header("Transfer-Encoding")) {
        SetFailure(response, MakeFailure(400, "bad_request", "a request carries no body"));
        return false;
    }
    if (request.method == "OPTIONS") {
        response.status = 204;
        response.set_header("Access-Control-Allow-Methods", "GET");
        if (request.get_header_value("Access-Control-Request-Private-Network") == "true") {
            response.set_header("Access-Control-Allow-Private-Network", "true");
        }
        return false;
    }
    return true;
}

void Bridge::State::Configure(httplib::Server& server) {
    server.new_task_queue = [this] { return new ConnectionThreads(connections); };
    server.set_read_timeout(kHeaderSeconds, 0);
    server.set_keep_alive_timeout(kHeaderSeconds);
    server.set_pre_routing_handler(
        [this](const httplib::Request& request, httplib::Response& response) {
            return CheckRequest(request, response) ? httplib::Server::HandlerResponse::Unhandled
                                                   : httplib::Server::HandlerResponse::Handled;
        });
    server.Get("/v1/status",
               [this](const httplib::Request&, httplib::Response& response) { Status(response); });
    server.Get("/v1/card", [this](const httplib::Request& request, httplib::Response& response) {
        Card(request, response);
    });
    server.Get("/v1/events", [this](const httplib::Request& request, httplib::Response& response) {
        Events(request, response);
    });
    server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
        if (!response.body.empty()) {
            return;
        }
        if (response.status == 404) {
            SetFailure(response, MakeFailure(404, "not_found", "no such resource"));
        } else if (response.status == 414 || response.status == 431) {
            SetFailure(response,
                       MakeFailure(431, "bad_request", "request line or headers too long"));
        } else {
            SetFailure(response, MakeFailure(400, "bad_request", "not a request this serves"));
        }
    });
    // One line a request: never a value of the card's.
    server.set_logger([](const httplib::Request& request, const httplib::Response& response) {
        const std::string origin =
            request.has_header("Origin") ? request.get_header_value("Origin") : "-";
        const std::string line = Now() + " " + cns::text::Printable(origin) + " " +
                                 cns::text::Printable(request.method) + " " +
                                 cns::text::Printable(request.path) + " " +
                                 std::to_string(response.status) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    });
}

void Bridge::State::Status(httplib::Response& response) {
    std::string readers;
    if (options.simulated) {
        readers = "{\"name\": \"simulated\", \"card\": true}";
    } else {
        std::vector<KESTRO::ReaderInfo> found;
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

void Bridge::State::Card(const httplib::Request& request, httplib::Response& response) {
    CardData data;
    Failure failure;
    if (options.simulated) {
        const std::lock_guard<std::mutex> lock(simulatedMutex);
        data.reader = "simulated";
        failure = ReadCard(*simulated, data);
    } else {
        KESTRO::PcscOpenOptions open;
        open.reader =
            request.has_param("reader") ? request.get_param_value("reader") : options.reader;
        open.sharingWaitMs = kCardWaitMs;
        std::unique_ptr<cns::CardSession> session;
        if (const long rc = cns::CardSession::OpenPcsc(open, session, {}, &data.reader)) {
            SetFailure(response, FailureFor(rc, true));
            return;
        }
        {
            const std::lock_guard<std::mutex> lock(eventsMutex);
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
    if (event->kind == Event::Inserted) {
        present[event->reader] = event;
    } else if (event->kind == Event::Removed) {
        present.erase(event->reader);
    }
    for (Subscriber* subscriber : subscribers) {
        if (subscriber->queue.size() >= kMaxQueuedEvents) {
            subscriber->overflowed = true;
        } else {
            subscriber->queue.push_back(event);
        }
    }
    eventsChanged.notify_all();
}

void Bridge::State::Events(const httplib::Request& request, httplib::Response& response) {
    auto subscriber = std::make_shared<Subscriber>();
    subscriber->rights = RightsOf(options.allowlist, request);
    {
        const std::lock_guard<std::mutex> lock(eventsMutex);
        for (const auto& card : present) {
            subscriber->queue.push_back(card.second);
        }
        subscribers.push_back(subscriber.get());
    }
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_header("Cache-Control", "no-store");
    response.set_chunked_content_provider(
        "text/event-stream",
        [this, subscriber](std::size_t, httplib::DataSink& sink) {
            std::unique_lock<std::mutex> lock(eventsMutex);
            eventsChanged.wait_for(lock, kKeepAwake, [&] {
                return stopping || subscriber->overflowed || !subscriber->queue.empty();
            });
            if (stopping || subscriber->overflowed) {
                lock.unlock();
                sink.done();
                return true;
            }
            std::string text;
            while (!subscriber->queue.empty()) {
                text += EventText(*subscriber->queue.front(), subscriber->rights);
                subscriber->queue.pop_front();
            }
            lock.unlock();
            if (text.empty()) {
                text = ": awake\n\n";
            }
            return sink.write(text.data(), text.size());
        },
        [this, subscriber](bool) {
            const std::lock_guard<std::mutex> lock(eventsMutex);
            subscribers.remove(subscriber.get());
        });
}

// The card monitor's events, each inserted card read once for every stream.
void Bridge::State::Watch() {
    while (!stopping) {
        KESTRO::CardEvent event;
        const long rc = monitor->wait(1000, event);
        if (rc != 0) {
            continue;  // a quiet second, the service away (its loss came as an event), a stop
        }
        auto published = std::make_shared<Event>();
        published->reader = event.reader;
        switch (event.kind) {
            case KESTRO::CardEventKind::Inserted: {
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
                continue;
        }
        Publish(published);
    }
}

Bridge::Bridge(BridgeOptions options) : state_(std::make_unique<State>(std::move(options))) {}

Bridge::~Bridge() {
    Stop();
    if (state_->monitorThread.joinable()) {
        state_->monitorThread.join();
    }
}

int Bridge::Bind(std::string& error) {
    State& s = *state_;
    if (s.options.simulated) {
        if (!cns::CardSession::OpenSimulated(
                s.options.cardFile.empty() ? nullptr : &s.options.cardFile, s.simulated, error)) {
            return 0;
        }
        auto data = std::make_shared<CardData>();
        data->reader = "simulated";
        if (ReadCard(*s.simulated, *data).status == 0) {
            auto inserted = std::make_shared<Event>();
            inserted->reader = "simulated";
            inserted->card = data;
            s.present["simulated"] = inserted;
        }
    }
    s.Configure(s.v4);
    s.Configure(s.v6);
    s.port = s.options.port == 0
                 ? s.v4.bind_to_any_port("127.0.0.1")
                 : (s.v4.bind_to_port("127.0.0.1", s.options.port) ? s.options.port : -1);
    if (s.port <= 0) {
        error = "cannot listen on 127.0.0.1 port " + std::to_string(s.options.port);
        return 0;
    }
    s.hasV6 = s.v6.bind_to_port("::1", s.port);  // a machine without IPv6 has 127.0.0.1 only
    return s.port;
}

void Bridge::Serve() {
    State& s = *state_;
    if (!s.options.simulated) {
        s.monitor = std::make_unique<KESTRO::CCardMonitor>(s.options.reader);
        s.monitorThread = std::thread([&s] { s.Watch(); });
    }
    std::thread v6;
    if (s.hasV6) {
        v6 = std::thread([&s] { s.v6.listen_after_bind(); });
    }
    s.v4.listen_after_bind();
    if (v6.joinable()) {
        v6.join();
    }
}

void Bridge::Stop() {
    State& s = *state_;
    {
        const std::lock_guard<std::mutex> lock(s.eventsMutex);
        s.stopping = true;
        s.eventsChanged.notify_all();
    }
    if (s.monitor) {
        s.monitor->cancel();
    }
    s.v4.stop();
    s.v6.stop();
}
