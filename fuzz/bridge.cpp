// cns-bridge's request handling with Beast's own parser in front: arbitrary bytes, as a
// connection reads them, answered on the simulated card. Whatever the parser lets through,
// the answer is HTTP; CORS names only an allowed origin, the one asked, never "*"; nothing
// but the three loopback hosts is served; an origin not allowed reads nothing, and the
// origin allowed the surname alone gets no other holder value, by any key.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <boost/beast/http.hpp>

#include "Bridge.h"

namespace http = boost::beast::http;

namespace {

const char* const kFull = "http://full.test";
const char* const kSurname = "http://surname.test";  // surname and the keys that carry others

Bridge& Service() {
    static Bridge* const bridge = [] {
        BridgeOptions options;
        options.simulated = true;
        options.port = 7373;
        std::string error;
        if (!AddOrigin(options.allowlist, kFull, "", error) ||
            !AddOrigin(options.allowlist, kSurname, "surname,fields,checks,certificate", error)) {
            std::abort();
        }
        auto* made = new Bridge(std::move(options));
        if (!made->Open(error)) {
            std::abort();
        }
        return made;
    }();
    return *bridge;
}

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

std::string Text(boost::beast::string_view view) {
    return std::string(view.data(), view.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string answer = Service().Respond(bytes);

    http::request_parser<http::empty_body> request;
    request.header_limit(8192);
    boost::beast::error_code requestError;
    request.put(boost::asio::buffer(bytes), requestError);
    if (requestError == http::error::need_more) {
        Require(answer.empty());  // a connection would wait for the rest of the head
        return 0;
    }
    http::response_parser<http::empty_body> response;
    response.skip(true);  // only the head: the body is taken as it stands
    boost::beast::error_code responseError;
    const std::size_t head = response.put(boost::asio::buffer(answer), responseError);
    Require(response.is_header_done());
    const auto& reply = response.get();
    const unsigned status = reply.result_int();
    const std::string body = answer.substr(head);

    Require(reply.count(http::field::access_control_allow_credentials) == 0);
    if (requestError) {
        Require(status == 400 || status == 431);
        Require(reply.count(http::field::access_control_allow_origin) == 0);
        return 0;
    }
    const auto& asked = request.get();
    const std::string host = Text(asked[http::field::host]);
    const bool loopback =
        asked.count(http::field::host) == 1 &&
        (host == "127.0.0.1:7373" || host == "localhost:7373" || host == "[::1]:7373");
    Require(loopback || status == 421);
    const std::string origin = Text(asked[http::field::origin]);
    const bool hasOrigin = asked.count(http::field::origin) != 0;
    const bool allowed = !hasOrigin || (asked.count(http::field::origin) == 1 &&
                                        (origin == kFull || origin == kSurname));
    if (reply.count(http::field::access_control_allow_origin) != 0) {
        Require(hasOrigin && allowed &&
                Text(reply[http::field::access_control_allow_origin]) == origin);
    }
    if (!allowed) {
        Require(status == 403 || status == 421);
    }
    if (status >= 400) {
        Require(body.find("ROSSI") == std::string::npos);  // an error carries no card value
    }
    if (hasOrigin && origin == kSurname) {
        for (const char* value :
             {"MARIA", "RSSMRA80A41H501", "1980-01-01", "01011980", "DEMO0001", "\"2026-01-01\"",
              "01012026", "2035-12-31\"", "31122035", "VIA DELLE PROVE"}) {
            Require(body.find(value) == std::string::npos);
        }
    }
    return 0;
}
