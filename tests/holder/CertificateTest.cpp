// The certificate decoded alike on every platform: the same CertificateInfo and summary from
// OpenSSL on Linux and from CryptoAPI under Windows, for the demo card's certificate and for
// certificates that carry the holder in other ways.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Certificate.h"
#include "DemoCard.h"

using namespace cns::holder;

namespace {

// Test certificates, made once with EC P-256 keys that were thrown away:
//   openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout /dev/null
//     -days 3650 -sha256 -utf8 -multivalue-rdn -set_serial SERIAL -subj SUBJECT
// The holder in the common name, surname and given name as one multi-valued name, serial 01:
//   /C=IT/O=Test Issuer/CN=RSSFNC80T31F205U\/1234567890123456.abcdefgh/SN=ROSSI+GN=FRANCESCO
const char* const kCommonNameForm =
    "MIICNzCCAdygAwIBAgIBATAKBggqhkjOPQQDAjB6MQswCQYDVQQGEwJJVDEUMBIG"
    "A1UECgwLVGVzdCBJc3N1ZXIxMzAxBgNVBAMMKlJTU0ZOQzgwVDMxRjIwNVUvMTIz"
    "NDU2Nzg5MDEyMzQ1Ni5hYmNkZWZnaDEgMAwGA1UEBAwFUk9TU0kwEAYDVQQqDAlG"
    "UkFOQ0VTQ08wHhcNMjYxMjE4MTIxOTAwWhcNMzYxMjE1MTIxOTAwWjB6MQswCQYD"
    "VQQGEwJJVDEUMBIGA1UECgwLVGVzdCBJc3N1ZXIxMzAxBgNVBAMMKlJTU0ZOQzgw"
    "VDMxRjIwNVUvMTIzNDU2Nzg5MDEyMzQ1Ni5hYmNkZWZnaDEgMAwGA1UEBAwFUk9T"
    "U0kwEAYDVQQqDAlGUkFOQ0VTQ08wWTATBgcqhkjOPQIBBggqhkjOPQMBBwNCAARY"
    "QiP2R1OUCimGBbNtp91upQNpj6vZwdnsRWsx3Wa3129ZNdlNh7BadRiQfHjmw7Cb"
    "zyyPZsbz6PfqdY4Zvt/Co1MwUTAdBgNVHQ4EFgQUH1C3oQ8gpc2BblwCSkICTolI"
    "MycwHwYDVR0jBBgwFoAUH1C3oQ8gpc2BblwCSkICTolIMycwDwYDVR0TAQH/BAUw"
    "AwEB/zAKBggqhkjOPQQDAgNJADBGAiEA0+jEvE2VI2B50GZydU/Dz4RlAq6Xy/A+"
    "Y8A/jCfAUqYCIQCv9TQa++ZkUzb4YpKF090aCDVUZOlg8whgGeX+yGkvrQ==";
// Characters RFC 2253 escapes, a non-ASCII letter and an escape sequence, serial 00FF:
//   /C=IT/O=A, B\+C <D>;"E"\\/CN=#ROSSÌ<ESC>[31m MARIA /serialNumber=RSSMRA80A41H501Y
const char* const kSpecialCharacters =
    "MIICAjCCAamgAwIBAgICAP8wCgYIKoZIzj0EAwIwYDELMAkGA1UEBhMCSVQxGDAW"
    "BgNVBAoMD0EsIEIrQyA8RD47IkUiXDEcMBoGA1UEAwwTI1JPU1PDjBtbMzFtIE1B"
    "UklBIDEZMBcGA1UEBRMQUlNTTVJBODBBNDFINTAxWTAeFw0yNjEyMTgxMjE5MDZa"
    "Fw0zNjEyMTUxMjE5MDZaMGAxCzAJBgNVBAYTAklUMRgwFgYDVQQKDA9BLCBCK0Mg"
    "PEQ+OyJFIlwxHDAaBgNVBAMMEyNST1NTw4wbWzMxbSBNQVJJQSAxGTAXBgNVBAUT"
    "EFJTU01SQTgwQTQxSDUwMVkwWTATBgcqhkjOPQIBBggqhkjOPQMBBwNCAAQFk0Tt"
    "Z2fMSF7Z738dcmz98+oJG5rjJ6PckEyFaWt0tctVA2pyBDqi9B2QHkeAWYKpgFi5"
    "fFdaMSq7+Ge8YSmOo1MwUTAdBgNVHQ4EFgQUw2d0WOQhQ2Vl9mAuK5zhQg50edQw"
    "HwYDVR0jBBgwFoAUw2d0WOQhQ2Vl9mAuK5zhQg50edQwDwYDVR0TAQH/BAUwAwEB"
    "/zAKBggqhkjOPQQDAgNHADBEAiAuLAQJ/WNUeQXdMS60cfYye7anJ7/gugk4JIk8"
    "PUXVqgIgOvXOZq0dH1fHqUcwaoEYdJtpupCpazdNU0uogPBzSJI=";
// A serialNumber that is no fiscal code, and a common name that is one without a "/",
// serial 7F:   /O=Test/CN=RSSMRA80A41H501Y/serialNumber=IT:12345
const char* const kNoCode =
    "MIIBuzCCAWKgAwIBAgIBfzAKBggqhkjOPQQDAjA9MQ0wCwYDVQQKDARUZXN0MRkw"
    "FwYDVQQDDBBSU1NNUkE4MEE0MUg1MDFZMREwDwYDVQQFEwhJVDoxMjM0NTAeFw0y"
    "NjEyMTgxMjE5MDBaFw0zNjEyMTUxMjE5MDBaMD0xDTALBgNVBAoMBFRlc3QxGTAX"
    "BgNVBAMMEFJTU01SQTgwQTQxSDUwMVkxETAPBgNVBAUTCElUOjEyMzQ1MFkwEwYH"
    "KoZIzj0CAQYIKoZIzj0DAQcDQgAE2EU9a5RFD4VuEcfTfpMjYL/ZsVytvND+8YUi"
    "cNmVaxfeRsSXynUQGqEzY5fMKTPzsBUFoYhHjuIHxUh6LbptpaNTMFEwHQYDVR0O"
    "BBYEFJqIDEgocl5xwucISKzFdzdWZFU3MB8GA1UdIwQYMBaAFJqIDEgocl5xwucI"
    "SKzFdzdWZFU3MA8GA1UdEwEB/wQFMAMBAf8wCgYIKoZIzj0EAwIDRwAwRAIgMnaG"
    "tB/Zw01xfKTPjPLMbBVuzDfFPLGv2Uk+Vt1zRqoCIA0rmrBhz+oxoiwxLEqggUZ9"
    "91kPhJtjlBiQ9gahIfi8";

// C1 control characters in UTF-8 (CSI, NEL) and a backslash, serial 0100:
//   /CN=A<U+009B>31mB\\C/SN=X<U+0085>Y
const char* const kC1Characters =
    "MIIBiTCCAS+gAwIBAgICAQAwCgYIKoZIzj0EAwIwIzESMBAGA1UEAwwJQcKbMzFt"
    "QlxDMQ0wCwYDVQQEDARYwoVZMB4XDTI2MTIxODEzMTAxOFoXDTM2MTIxNTEzMTAx"
    "OFowIzESMBAGA1UEAwwJQcKbMzFtQlxDMQ0wCwYDVQQEDARYwoVZMFkwEwYHKoZI"
    "zj0CAQYIKoZIzj0DAQcDQgAE7jVbyEHrm+xr4Kvu9xDD2PF060kF4GfzqtLo3RPD"
    "PqRKwybEI9QIBsAedMLIh11OFS5Dk5M3lvZ02yc+rMBCHqNTMFEwHQYDVR0OBBYE"
    "FOl4L/tj37INagxm1QvvzFDWxeOfMB8GA1UdIwQYMBaAFOl4L/tj37INagxm1Qvv"
    "zFDWxeOfMA8GA1UdEwEB/wQFMAMBAf8wCgYIKoZIzj0EAwIDSAAwRQIhALI0ok4R"
    "8rOPDoJxaP+AkhC13x7tJb/yVrdrPVjGQqOTAiAnOPNeHWWgmTehIvncZMvNXoH7"
    "dOIBPyXjQYpqxysmhw==";

// Self-signed, the fiscal code in an organisational unit and after a "TINIT-" prefix, the
// holder's name as the organisation too, serial 0200:
//   /C=IT/O=XQVZ JKWYB/OU=XQVJKW55E12L219M/CN=XQVZ JKWYB/serialNumber=TINIT-XQVJKW55E12L219M
const char* const kHolderInOddAttributes =
    "MIICKDCCAc+gAwIBAgICAgAwCgYIKoZIzj0EAwIwczELMAkGA1UEBhMCSVQxEzAR"
    "BgNVBAoMClhRVlogSktXWUIxGTAXBgNVBAsMEFhRVkpLVzU1RTEyTDIxOU0xEzAR"
    "BgNVBAMMClhRVlogSktXWUIxHzAdBgNVBAUTFlRJTklULVhRVkpLVzU1RTEyTDIx"
    "OU0wHhcNMjYxMjE5MDAxMTAwWhcNMzYxMjE2MDAxMTAwWjBzMQswCQYDVQQGEwJJ"
    "VDETMBEGA1UECgwKWFFWWiBKS1dZQjEZMBcGA1UECwwQWFFWSktXNTVFMTJMMjE5"
    "TTETMBEGA1UEAwwKWFFWWiBKS1dZQjEfMB0GA1UEBRMWVElOSVQtWFFWSktXNTVF"
    "MTJMMjE5TTBZMBMGByqGSM49AgEGCCqGSM49AwEHA0IABCgFCB17nPJxRud1Gotx"
    "cv5uKLV3SKhWA7ow4+dqjWMewE2BlyV0LIGYSGUIEIuToVW65cl0A5/ISR1BqGCx"
    "LaCjUzBRMB0GA1UdDgQWBBTRw3Gsa5F3Sbzy6ljb6kt6ejJz+TAfBgNVHSMEGDAW"
    "gBTRw3Gsa5F3Sbzy6ljb6kt6ejJz+TAPBgNVHRMBAf8EBTADAQH/MAoGCCqGSM49"
    "BAMCA0cAMEQCIA+ogIrxX+Nev1I+Vi7k5anlusxcLYx5LW+6Qllnyfu/AiAnlm8x"
    "m+k4mDmAsH3ccpv0PqlAtqs5Y6z9X1nAfu2grA==";
// Invisible format characters (a right-to-left override, a zero-width space), serial 0201:
//   /C=IT/O=Evil<U+202E>Issuer/CN=A<U+200B>B
const char* const kInvisibleCharacters =
    "MIIBrTCCAVOgAwIBAgICAgEwCgYIKoZIzj0EAwIwNTELMAkGA1UEBhMCSVQxFjAU"
    "BgNVBAoMDUV2aWzigK5Jc3N1ZXIxDjAMBgNVBAMMBUHigItCMB4XDTI2MTIxOTAw"
    "MTEwMFoXDTM2MTIxNjAwMTEwMFowNTELMAkGA1UEBhMCSVQxFjAUBgNVBAoMDUV2"
    "aWzigK5Jc3N1ZXIxDjAMBgNVBAMMBUHigItCMFkwEwYHKoZIzj0CAQYIKoZIzj0D"
    "AQcDQgAE9YUxAQ3WgGY1pqA27p/1tOhRekgzTfYShg3pR8S7F9n4i8I0z25EUlx6"
    "RIWUqJ+xgT6FAV0UfoLcs7wtSItaVKNTMFEwHQYDVR0OBBYEFMnFnjtHLnhGmcn4"
    "zpNjw+q1oCgWMB8GA1UdIwQYMBaAFMnFnjtHLnhGmcn4zpNjw+q1oCgWMA8GA1Ud"
    "EwEB/wQFMAMBAf8wCgYIKoZIzj0EAwIDSAAwRQIhAPidOid+DkUWtbqnOHelldpV"
    "ko02CexhAcXoOH3EaI6SAiBGvBqMJsZDmPOcXakUW/orlSAHZLM69N9XIc6JIsU3"
    "hA==";

// RSA-PSS, 512 bits, self-signed: its key's parameters absent, as allowed, serial 01:
//   openssl genpkey -algorithm RSA-PSS -pkeyopt rsa_keygen_bits:512
//   openssl req -new -x509 -key KEY -subj /CN=PSS -days 3650 -set_serial 1
const char* const kRsaPss =
    "MIIBxjCCATygAwIBAgIBATBBBgkqhkiG9w0BAQowNKAPMA0GCWCGSAFlAwQCAQUA"
    "oRwwGgYJKoZIhvcNAQEIMA0GCWCGSAFlAwQCAQUAogMCAR4wDjEMMAoGA1UEAwwD"
    "UFNTMB4XDTI3MDEwNDIwMzMzOVoXDTM3MDEwMTIwMzMzOVowDjEMMAoGA1UEAwwD"
    "UFNTMFowCwYJKoZIhvcNAQEKA0sAMEgCQQC4A2USoFasDaHoOc+Q5KYIwu0RLRVc"
    "mF1qjiZW25ffcpCfrmd8Qt2YVXwW+XI/wWs2JUyxPfbzCpvZnRqDw6BhAgMBAAGj"
    "UzBRMB0GA1UdDgQWBBRGudtuPGVrXYr2yLFGst+pqX3cjDAfBgNVHSMEGDAWgBRG"
    "udtuPGVrXYr2yLFGst+pqX3cjDAPBgNVHRMBAf8EBTADAQH/MEEGCSqGSIb3DQEB"
    "CjA0oA8wDQYJYIZIAWUDBAIBBQChHDAaBgkqhkiG9w0BAQgwDQYJYIZIAWUDBAIB"
    "BQCiAwIBHgNBAGeU5y7O+4MXhjNqOxYnxh4yCcIw8D9znhx2xY804qRQH9qse1aJ"
    "5tZyNlBrK+x8ZFdVym9BV8/YTtmzJybVf/4=";
// The same with NULL as its key's parameters, which RSA-PSS does not allow (the signature
// no longer matches; only the decoding is tested).
const char* const kRsaPssNullParameters =
    "MIIByDCCAT6gAwIBAgIBATBBBgkqhkiG9w0BAQowNKAPMA0GCWCGSAFlAwQCAQUA"
    "oRwwGgYJKoZIhvcNAQEIMA0GCWCGSAFlAwQCAQUAogMCAR4wDjEMMAoGA1UEAwwD"
    "UFNTMB4XDTI3MDEwNDIwMzMzOVoXDTM3MDEwMTIwMzMzOVowDjEMMAoGA1UEAwwD"
    "UFNTMFwwDQYJKoZIhvcNAQEKBQADSwAwSAJBALgDZRKgVqwNoeg5z5DkpgjC7REt"
    "FVyYXWqOJlbbl99ykJ+uZ3xC3ZhVfBb5cj/BazYlTLE99vMKm9mdGoPDoGECAwEA"
    "AaNTMFEwHQYDVR0OBBYEFEa52248ZWtdivbIsUay36mpfdyMMB8GA1UdIwQYMBaA"
    "FEa52248ZWtdivbIsUay36mpfdyMMA8GA1UdEwEB/wQFMAMBAf8wQQYJKoZIhvcN"
    "AQEKMDSgDzANBglghkgBZQMEAgEFAKEcMBoGCSqGSIb3DQEBCDANBglghkgBZQME"
    "AgEFAKIDAgEeA0EAZ5TnLs77gxeGM2o7FifGHjIJwjDwP3OeHHbFjzTipFAf2qx7"
    "Vonm1nI2UGsr7HxkV1XKb0FXz9hO2bMnJtV//g==";

// Rebuilds the DER bytes of the constants above. Each character's index in the alphabet is its
// six-bit value, so the order of that string is the decoding table and must not change. The result
// can hold zero bytes, which is why it travels as a std::string with its length and not as a C
// string.
std::string FromBase64(const std::string& text) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // The low `count` bits of `bits` are those read but not yet written. Older bits are not
    // cleared: they move up and fall off the top, which is well defined for an unsigned type, and
    // the mask below keeps them out of the output.
    unsigned int bits = 0;
    int count = 0;
    for (const char c : text) {
        const std::size_t value = alphabet.find(c);
        // Any character outside the alphabet is passed over without touching the count, so a line
        // break would be skipped just like "=".
        if (value == std::string::npos) {
            continue;  // padding
        }
        bits = (bits << 6) | static_cast<unsigned int>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    // Bits still waiting here are dropped: they are the zero fill of a last group cut short, four
    // bits after "YQ==" and two after "YWI=".
    return out;
}

// Takes the certificate out of the simulated card's own file list, so these tests decode what the
// card simulator serves and not a second copy that could drift from it. Each call builds a new
// string, so the threads below share no buffer.
std::string DemoCertificate() {
    for (const cns::sim::FileRecord& file : cns::sim::DemoCard().files) {
        // The file is known by the last identifier of its path alone, whatever folders come before
        // it. back() needs a path with at least one element.
        if (file.path.back() == 0x1101) {
            return std::string(file.contents.begin(), file.contents.end());
        }
    }
    // Without such a file the callers get no bytes, and their decode reports a problem instead of
    // the test crashing here.
    return std::string();
}

}  // namespace

// Compares the whole summary as one text, so the labels, their padding, the order of the lines and
// the final line break are all part of what is tested. Any change to the layout of
// CertificateSummary has to be made here too.
TEST(Certificate, DemoCardSummary) {
    CertificateInfo info;
    std::string problem;
    ASSERT_TRUE(DecodeCertificate(DemoCertificate(), info, problem)) << problem;
    // The subject's serialNumber keeps its "IT:" prefix in the name, while the fiscal code line
    // shows the code without it.
    EXPECT_EQ(CertificateSummary(info),
              "Subject:       serialNumber=IT:RSSMRA80A41H501Y,CN=ROSSI MARIA,OU=Test Only,"
              "O=Demo Card Issuer,C=IT\n"
              "Issuer:        serialNumber=IT:RSSMRA80A41H501Y,CN=ROSSI MARIA,OU=Test Only,"
              "O=Demo Card Issuer,C=IT\n"
              "Serial number: 1A2B3C4D\n"
              "Valid from:    2026-01-01T00:00:00Z\n"
              "Valid until:   2035-12-31T23:59:59Z\n"
              "Holder:        ROSSI MARIA\n"
              "Fiscal code:   RSSMRA80A41H501Y\n"
              "Key:           RSA 2048 bits\n"
              "SHA-256:       B7:5E:54:08:F2:44:C3:4E:C9:00:A8:78:24:87:BF:18:E5:8E:3E:B8:32:59:"
              "BB:E7:D1:79:BF:52:34:7A:D4:CD\n");
    // The same two instants as in the summary, as seconds since 1970 in UTC: 20454 days * 86400 =
    // 1767225600 is the start of 2026. The end is the last second of 2035, one less than 24106 *
    // 86400 = 2082758400.
    EXPECT_EQ(info.notBefore, 1767225600);
    EXPECT_EQ(info.notAfter, 2082758399);
}

// The decoder set up on one thread (as watch does at its start) while others decode, in a
// process of its own that has decoded nothing yet: each decode waits for the set-up, none
// sets it up a second time, and all read the same.
TEST(Certificate, DecodedWhileTheDecoderIsSetUpOnAnotherThread) {
    std::thread prepare(cns::holder::PrepareCertificateDecoder);
    // Sized before the threads start and not resized after, because each thread holds a reference
    // to its own element. With one writer per element, no lock is needed.
    std::vector<std::string> keys(4);
    std::vector<std::thread> decoders;
    for (std::string& key : keys) {
        decoders.emplace_back([&key] {
            CertificateInfo info;
            std::string problem;
            // The thread asserts nothing itself: a failed decode leaves its problem text in the
            // slot, and the comparison on the main thread then prints that text as the reason.
            key = DecodeCertificate(DemoCertificate(), info, problem) ? info.key + " " + info.sha256
                                                                      : problem;
        });
    }
    prepare.join();
    // All the joins come before the first comparison: they make the strings written by the threads
    // visible here, and a std::thread destroyed while still joinable would end the process.
    for (std::thread& decoder : decoders) {
        decoder.join();
    }
    for (const std::string& key : keys) {
        EXPECT_EQ(key,
                  "RSA 2048 bits B7:5E:54:08:F2:44:C3:4E:C9:00:A8:78:24:87:BF:18:E5:8E:3E:B8:32:59:"
                  "BB:E7:D1:79:BF:52:34:7A:D4:CD");
    }
    cns::holder::PrepareCertificateDecoder();  // set up already: returns at once
}

#if !defined(_WIN32)
// The key's size as OpenSSL's full decoding of the key gives it: none for an RSA-PSS key
// whose parameters it refuses, though its modulus alone would read.
TEST(Certificate, RsaPssKeySizeOnlyWhenOpenSslTakesTheKey) {
    // Both rows are expected to decode. What differs is the key text: without a size it is the
    // algorithm's name alone, with no trailing space or zero.
    const struct {
        const char* base64;
        const char* key;
    } cases[] = {
        {kRsaPss, "RSA-PSS 512 bits"},
        {kRsaPssNullParameters, "RSA-PSS"},
    };
    for (const auto& c : cases) {
        CertificateInfo info;
        std::string problem;
        ASSERT_TRUE(DecodeCertificate(FromBase64(c.base64), info, problem)) << problem;
        EXPECT_EQ(info.key, c.key);
    }
}
#endif

// Covers where the holder's name and code come from. Surname and given name win over the common
// name, and a surname alone does too; with neither, the common name is used. The code comes from
// serialNumber, or from the part of the common name before a "/". The last row has a code-like
// common name without "/", so its fiscal code stays empty.
TEST(Certificate, HolderFromTheSubject) {
    struct Case {
        const char* pem;
        const char* subject;
        const char* serial;
        const char* holder;
        const char* fiscalCode;
        std::int64_t notBefore;
        const char* sha256;
    };
    // Names are expected last attribute first, the reverse of the -subj order, and so are the
    // parts of a multi-valued name. Subjects are escaped, holders are raw bytes. Serial numbers
    // are whole bytes in hex without the leading zero byte that keeps a DER integer positive: 00FF
    // reads "FF", 0100 stays "0100". When editing the literals, mind that a \x escape swallows
    // every hex digit after it: "\x85Y" ends only because Y is not one.
    const Case cases[] = {
        {kCommonNameForm,
         "GN=FRANCESCO+SN=ROSSI,CN=RSSFNC80T31F205U/1234567890123456.abcdefgh,O=Test Issuer,C=IT",
         "01", "ROSSI FRANCESCO", "RSSFNC80T31F205U", 1797596340,
         "40:CA:4D:89:24:A4:C4:42:95:33:74:DD:02:DB:39:3A:B0:99:55:E5:B1:5B:68:A1:3F:4B:0D:0A:AA:"
         "EF:E8:62"},
        {kSpecialCharacters,
         "serialNumber=RSSMRA80A41H501Y,CN=\\#ROSS\xC3\x8C\\1B[31m MARIA\\ ,"
         "O=A\\, B\\+C \\<D\\>\\;\\\"E\\\"\\\\,C=IT",
         "FF", "#ROSS\xC3\x8C\x1B[31m MARIA ", "RSSMRA80A41H501Y", 1797596346,
         "E7:12:C6:B5:3B:E1:66:D4:68:47:92:E0:3D:F9:E7:7C:5A:2D:C5:3F:26:5B:4F:0C:18:45:A7:4D:7F:"
         "95:C8:CF"},
        {kC1Characters, "SN=X\\C2\\85Y,CN=A\\C2\\9B31mB\\\\C", "0100", "X\xC2\x85Y", "", 1797599418,
         "81:B3:3D:4E:22:E3:D4:5F:7F:AE:C9:22:1E:D1:C3:26:59:F7:96:F6:10:60:65:3A:1F:BF:B5:09:61:"
         "06:B3:09"},
        {kNoCode, "serialNumber=IT:12345,CN=RSSMRA80A41H501Y,O=Test", "7F", "RSSMRA80A41H501Y", "",
         1797596340,
         "66:ED:65:6A:D4:B3:24:4B:C8:C9:74:1C:37:BB:29:95:E7:1C:88:8D:98:DE:DC:34:BA:B9:6D:2B:C3:"
         "04:E8:08"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subject);
        // New for each row, so a field that the decoder left unset could not pass with the value
        // of the row before.
        CertificateInfo info;
        std::string problem;
        ASSERT_TRUE(DecodeCertificate(FromBase64(c.pem), info, problem)) << problem;
        EXPECT_EQ(info.subject, c.subject);
        // These certificates are self-signed, so the issuer must come out as the very same text,
        // escapes included.
        EXPECT_EQ(info.issuer, c.subject);
        EXPECT_EQ(info.serialNumber, c.serial);
        EXPECT_EQ(info.holderName, c.holder);
        EXPECT_EQ(info.fiscalCode, c.fiscalCode);
        EXPECT_EQ(info.notBefore, c.notBefore);
        // The certificates were made with -days 3650, which is 315360000 seconds: 1797596340
        // becomes 2112956340. The product is computed as int, which holds up to 24855 days; a
        // longer validity would need a 64-bit factor.
        EXPECT_EQ(info.notAfter, c.notBefore + 3650 * 86400);
        EXPECT_EQ(info.key, "EC 256 bits");
        EXPECT_EQ(info.sha256, c.sha256);
    }
    // Control bytes reach the summary only escaped.
    CertificateInfo info;
    std::string problem;
    ASSERT_TRUE(DecodeCertificate(FromBase64(kSpecialCharacters), info, problem));
    // The summary escapes less than the subject does: the leading "#" and the trailing space stand
    // bare here, and the accented letter stays as UTF-8. The line break in the searched text
    // proves that the trailing space is kept.
    EXPECT_NE(CertificateSummary(info).find("Holder:        #ROSS\xC3\x8C\\1B[31m MARIA \n"),
              std::string::npos);
    ASSERT_TRUE(DecodeCertificate(FromBase64(kC1Characters), info, problem));
    // U+0085 is two bytes in UTF-8, C2 85, and each is escaped by itself. The same `info` is used
    // again, so this line can only come from the second decode.
    EXPECT_NE(CertificateSummary(info).find("Holder:        X\\C2\\85Y\n"), std::string::npos);
}

// Exactly one DER certificate, with nothing missing and nothing after it, is accepted. Most rows
// fail on the outer header (tag, length, then length against the size of the input); the two that
// pass it are refused as not being X.509.
TEST(Certificate, NotExactlyOneCertificate) {
    const std::string demo = DemoCertificate();
    struct Case {
        std::string der;
        const char* problem;
    };
    // Inputs with zero bytes give their length, as a plain literal would stop at the first one. In
    // 30 82 00 02 01 02, 82 announces two length bytes, their value is 2 and two bytes follow, so
    // the framing fits. 84 FF FF FF FF claims 4294967295 bytes, a value that must not wrap when
    // the header's size is added. 85 announces five length bytes and is refused though their value
    // is just 2; 80 is the indefinite form.
    const Case cases[] = {
        {"", "it does not start with a DER SEQUENCE"},
        {std::string("\x31\x82\x00\x02\x01\x02", 6), "it does not start with a DER SEQUENCE"},
        {std::string("\x30\x82\x00\x02\x01\x02", 6), "it is not an X.509 certificate"},
        {std::string("\x30\x00", 2), "it is not an X.509 certificate"},
        {std::string("\x30\x84\xFF\xFF\xFF\xFF", 6), "it is shorter than its DER header says"},
        {std::string("\x30\x82\x01", 3), "its DER header is cut short"},
        {std::string("\x30\x85\x00\x00\x00\x00\x02", 7), "its DER length is not a definite one"},
        {std::string("\x30\x80\x00\x00", 4), "its DER length is not a definite one"},
        {std::string(400, '\xFF'), "it does not start with a DER SEQUENCE"},
        {demo.substr(0, demo.size() - 1), "it is shorter than its DER header says"},
        {demo + std::string(1, '\xFF'), "bytes follow the end its DER header gives"},
        {"-----BEGIN CERTIFICATE-----\n", "it does not start with a DER SEQUENCE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.problem);
        CertificateInfo info;
        std::string problem;
        EXPECT_FALSE(DecodeCertificate(c.der, info, problem));
        EXPECT_EQ(problem, c.problem);
        // CertificateProblem must give the same text as the full decode, for the X.509 refusals as
        // well as the header ones. EXPECT_STREQ compares the characters and reports a null as a
        // failure instead of reading through it.
        EXPECT_STREQ(CertificateProblem(c.der), c.problem);
    }
    // Null, not an empty text, is the answer for a certificate without a problem.
    EXPECT_EQ(CertificateProblem(demo), nullptr);
}

TEST(Certificate, Pem) {
    EXPECT_EQ(ToPem(""), "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n");
    // Three bytes fill four characters exactly, so there is no padding; the two cases below leave
    // two bytes and one, padded with one and two "=".
    EXPECT_EQ(ToPem("\x30\x82\x01"),
              "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
    EXPECT_EQ(ToPem("ab"), "-----BEGIN CERTIFICATE-----\nYWI=\n-----END CERTIFICATE-----\n");
    EXPECT_EQ(ToPem("a"), "-----BEGIN CERTIFICATE-----\nYQ==\n-----END CERTIFICATE-----\n");
    const std::string pem = ToPem(FromBase64(kNoCode));
    // The BEGIN line is 27 characters and a line break, so the body starts at 28. The 65 taken are
    // one full line of 64 characters, 48 bytes of DER, and its line break, which proves where
    // ToPem wraps.
    EXPECT_EQ(pem.substr(28, 65),
              "MIIBuzCCAWKgAwIBAgIBfzAKBggqhkjOPQQDAjA9MQ0wCwYDVQQKDARUZXN0MRkw\n");
}

TEST(Certificate, IssuerWithoutTheHolderAndInvisibleCharactersShownEscaped) {
    // In the first row the organisation and its unit repeat the holder's name and code, so they
    // are replaced along with the common name and serialNumber. The country stays, and so does the
    // second row's organisation, though the subject has the same one: being equal to the subject
    // is not enough. Attribute names and their order are kept.
    const struct {
        const char* pem;
        const char* subject;
        const char* issuerWithoutHolder;
    } cases[] = {
        {kHolderInOddAttributes,
         "serialNumber=TINIT-XQVJKW55E12L219M,CN=XQVZ JKWYB,OU=XQVJKW55E12L219M,O=XQVZ JKWYB,C=IT",
         "serialNumber=(the subject's),CN=(the subject's),OU=(the subject's),O=(the subject's),"
         "C=IT"},
        {kInvisibleCharacters, "CN=A\\E2\\80\\8BB,O=Evil\\E2\\80\\AEIssuer,C=IT",
         "CN=(the subject's),O=Evil\\E2\\80\\AEIssuer,C=IT"},
    };
    // Format characters are expected as one escape per UTF-8 byte, in both texts: U+202E is
    // \E2\80\AE and U+200B is \E2\80\8B. The last B of the second row's common name is the letter
    // after the escape, not a part of it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subject);
        CertificateInfo info;
        std::string problem;
        ASSERT_TRUE(DecodeCertificate(FromBase64(c.pem), info, problem)) << problem;
        EXPECT_EQ(info.subject, c.subject);
        EXPECT_EQ(info.issuerWithoutHolder, c.issuerWithoutHolder);
    }
}
