// The card's certificate against the issuers a user trusts: the same verdict and detail from
// OpenSSL on Linux and from CryptoAPI's chain engine under Windows, on the fixtures that
// holder/chain/make-chain.sh made, judged at 2027-06-01T00:00:00Z.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "Trust.h"

using namespace cns::holder;

namespace {

// Passed to the check in place of the clock, so the verdicts on expired and not yet valid
// certificates, and on the old CRL, do not change with the day the tests run.
const std::int64_t kNow = 1811808000;  // 2027-06-01T00:00:00Z
// The build defines this macro. File names are appended to it directly, so it must end with a path
// separator.
const std::string kFixtures = CNS_CHAIN_FIXTURES;

// Reads in binary, so that DER bytes are not altered by newline translation under Windows. A
// fixture that is missing gives an empty string and no error here.
std::string Bytes(const std::string& name) {
    std::ifstream in(kFixtures + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary stream is closed at the end of the statement, so the file is complete when
// LoadTrust opens it. An existing file is overwritten.
void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The folder a user gives as trusted: the root and the CAs below it, and a note.
class TrustedFolder {
  public:
    // The CA without the CA flag and the one too deep are included on purpose: with them at hand a
    // chain can be built, and the check must refuse it for the right reason and not for a missing
    // issuer. The text file shows that a folder may hold other things, which loading passes over.
    TrustedFolder() {
        for (const char* name : {"root.pem", "intermediate.pem", "not-ca.pem", "sub-ca.pem"}) {
            Write(folder_.file(name), Bytes(name));
        }
        Write(folder_.file("README.txt"), "the CNS test issuers\n");
    }
    std::string path() const { return folder_.path(); }

  private:
    cns::test::TempFolder folder_;
};

// Zero stands for a card read that succeeded, so the status depends on the bytes alone.
CertificateStatus Decoded(const std::string& der) {
    return CertificateStatusOf(0, der);
}

const char* const kRoot = "CN=CNS Test Root,O=CNS Test,C=IT";
const char* const kIssuing = "CN=CNS Test Issuing CA,O=CNS Test,C=IT";

// Each case loads the same trusted folder with its own CRLs and compares the result and the exact
// wording, which must not depend on the library that built the chain. A chain of 3 is the card's
// certificate, the issuing CA and the root.
TEST(CertificateChain, Verdicts) {
    TrustedFolder trusted;
    std::string tampered = Bytes("card-good.der");
    // Flipping one bit keeps the length and the DER structure, so the certificate still decodes
    // and only the signature check can fail.
    tampered[tampered.size() - 1] = static_cast<char>(tampered.back() ^ 0x01);  // its signature
    // Some cases fix which finding wins. An out-of-date CRL makes a good certificate
    // NotApplicable, since revocation cannot be told, but an expired one stays Failed with the
    // same CRL. Without any CRL revocation is not looked at, so the revoked card passes. The CRLs
    // are given in either order, and the order must not matter.
    const struct {
        const char* name;
        std::string der;
        // Bare fixture names; the loop puts the folder before them.
        std::vector<std::string> crls;
        CheckResult result;
        std::string detail;
    } cases[] = {
        {"good",
         Bytes("card-good.der"),
         {},
         CheckResult::Passed,
         std::string("a chain of 3 to the root ") + kRoot},
        {"good, with CRLs",
         Bytes("card-good.der"),
         {"intermediate.crl", "root.crl"},
         CheckResult::Passed,
         std::string("a chain of 3 to the root ") + kRoot},
        {"no extended key usage",
         Bytes("card-no-eku.der"),
         {},
         CheckResult::Passed,
         std::string("a chain of 3 to the root ") + kRoot},
        {"expired",
         Bytes("card-expired.der"),
         {},
         CheckResult::Failed,
         "the card's certificate expired on 2021-01-01T00:00:00Z"},
        {"not yet valid",
         Bytes("card-not-yet-valid.der"),
         {},
         CheckResult::Failed,
         "the card's certificate is not valid before 2030-01-01T00:00:00Z"},
        {"another root",
         Bytes("card-other-root.der"),
         {},
         CheckResult::Failed,
         "no chain to a given root: its issuer CN=Other Root,O=Elsewhere,C=IT is none of the "
         "given certificates"},
        {"a self-signed one not given",
         Bytes("other-root.pem"),
         {},
         CheckResult::Failed,
         "no chain to a given root: CN=Other Root,O=Elsewhere,C=IT is self-signed and not "
         "among them"},
        {"under a CA without the CA flag",
         Bytes("card-under-not-ca.der"),
         {},
         CheckResult::Failed,
         "CN=Not A CA,O=CNS Test,C=IT issues certificates but its basic constraints say it is "
         "no CA"},
        {"deeper than the path length",
         Bytes("card-too-deep.der"),
         {},
         CheckResult::Failed,
         std::string("the path length of ") + kIssuing + " allows fewer CAs below it"},
        {"wrong key usage",
         Bytes("card-wrong-ku.der"),
         {},
         CheckResult::Failed,
         "the key usage of the card's certificate does not permit digital signature"},
        {"wrong extended key usage",
         Bytes("card-wrong-eku.der"),
         {},
         CheckResult::Failed,
         "the extended key usage of the card's certificate does not include client "
         "authentication"},
        {"revoked",
         Bytes("card-revoked.der"),
         {"root.crl", "intermediate.crl"},
         CheckResult::Failed,
         std::string("the card's certificate is revoked by the CRL of ") + kIssuing},
        {"revoked, but no CRL given",
         Bytes("card-revoked.der"),
         {},
         CheckResult::Passed,
         std::string("a chain of 3 to the root ") + kRoot},
        {"a CRL out of date",
         Bytes("card-good.der"),
         {"intermediate-old.crl"},
         CheckResult::NotApplicable,
         std::string("the CRL is out of date: the one of ") + kIssuing},
        {"a CRL out of date, and expired",
         Bytes("card-expired.der"),
         {"intermediate-old.crl"},
         CheckResult::Failed,
         "the card's certificate expired on 2021-01-01T00:00:00Z"},
        {"a signature that does not verify",
         tampered,
         {},
         CheckResult::Failed,
         "the signature of the card's certificate does not verify with its issuer's key"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> crls;
        for (const std::string& crl : c.crls) {
            crls.push_back(kFixtures + crl);
        }
        TrustStore trust;
        std::string error;
        ASSERT_TRUE(LoadTrust(trusted.path(), crls, trust, error)) << c.name << ": " << error;
        std::string der = c.der;
        if (der.compare(0, 5, "-----") == 0) {  // the PEM fixture: its DER
            // Only the self-signed case comes as PEM, and LoadTrust serves to turn it into DER.
            // Its file is written after `trust` was loaded and removed before the next case loads
            // the folder; left there, it would make the other root a trusted one.
            TrustStore one;
            Write(trusted.path() + "one.pem", der);
            ASSERT_TRUE(LoadTrust(trusted.path() + "one.pem", {}, one, error)) << error;
            std::filesystem::remove(trusted.path() + "one.pem");
            der = one.roots.at(0);
        }
        const CertificateStatus status = Decoded(der);
        // A certificate that does not decode also ends as Failed, so this makes sure that the
        // verdict below is about the chain.
        ASSERT_EQ(status.state, CertificateStatus::State::Decoded) << c.name << status.problem;
        const Check check = CheckCertificateChain(status, &trust, kNow);
        EXPECT_EQ(check.name, "certificate_chain_valid");
        // Comparing names makes a mismatch print words, and the std::string makes it a comparison
        // of text and not of pointers.
        EXPECT_EQ(CheckResultName(check.result), std::string(CheckResultName(c.result))) << c.name;
        EXPECT_EQ(check.detail, c.detail) << c.name;
    }
}

// Separates what cannot be judged from what is wrong. No issuers, or no certificate on the card,
// is NotApplicable; a certificate that was read but is malformed is Failed.
TEST(CertificateChain, NotApplicableWithoutIssuersOrCertificate) {
    const CertificateStatus good = Decoded(Bytes("card-good.der"));
    Check check = CheckCertificateChain(good, nullptr, kNow);
    EXPECT_EQ(check.result, CheckResult::NotApplicable);
    EXPECT_EQ(check.detail, "no issuers given to check against");

    TrustStore trust;
    std::string error;
    ASSERT_TRUE(LoadTrust(kFixtures + "root.pem", {}, trust, error)) << error;
    check = CheckCertificateChain(CertificateStatusOf(0x6A82, ""), &trust, kNow);
    EXPECT_EQ(check.result, CheckResult::NotApplicable);
    EXPECT_EQ(check.detail, "no certificate: 6A82: file or application not found");
    // A SEQUENCE of three bytes holding the integer 1: its length is right, so the refusal comes
    // from the X.509 parsing and not from the header.
    check = CheckCertificateChain(CertificateStatusOf(0, "\x30\x03\x02\x01\x01"), &trust, kNow);
    EXPECT_EQ(check.result, CheckResult::Failed);
    EXPECT_EQ(check.detail, "the certificate is malformed: it is not an X.509 certificate");
    // Without the CA between them, the root alone builds no chain.
    check = CheckCertificateChain(good, &trust, kNow);
    EXPECT_EQ(check.result, CheckResult::Failed);
    EXPECT_EQ(check.detail, std::string("no chain to a given root: its issuer ") + kIssuing +
                                " is none of the given certificates");
}

// LoadTrust sorts what it finds by whether it is self-signed, not by file name or CA flag, and
// accepts text before a PEM block.
TEST(CertificateChain, LoadsPemDerAndFolders) {
    cns::test::TempFolder scratch;
    const std::string both = scratch.file("both.pem");
    Write(both, "the issuers\n" + Bytes("root.pem") + Bytes("intermediate.pem"));
    TrustStore trust;
    std::string error;
    ASSERT_TRUE(LoadTrust(
        both, {kFixtures + "intermediate.crl", kFixtures + "intermediate-old.crl"}, trust, error))
        << error;
    EXPECT_EQ(trust.roots.size(), 1u);  // self-signed: a root
    EXPECT_EQ(trust.intermediates.size(), 1u);
    EXPECT_EQ(trust.crls.size(), 2u);  // PEM and DER
    ASSERT_TRUE(LoadTrust(kFixtures + "card-good.der", {}, trust, error)) << error;
    // The store is replaced, not added to: the root of the first load is gone. The card's own
    // certificate is not self-signed, so it counts as an intermediate.
    EXPECT_EQ(trust.roots.size(), 0u);
    EXPECT_EQ(trust.intermediates.size(), 1u);

    std::filesystem::create_directories(scratch.file("empty"));
    Write(scratch.file("empty/notes.txt"), "nothing here\n");
    std::string broken = Bytes("root.pem");
    // An asterisk is not a Base64 character, so the PEM markers remain but the body between them
    // cannot be decoded. That must be an error, unlike a file with no certificate block at all.
    broken[100] = '*';
    Write(scratch.file("broken.pem"), broken);
    const std::string missing = scratch.file("missing.pem");
    const struct {
        std::string ca;
        std::vector<std::string> crls;
        // A part of the message is enough, as the search below accepts it anywhere in the text.
        std::string error;
    } refused[] = {
        {missing, {}, "'" + missing + "' is not a readable file"},
        {scratch.file("empty"), {}, "'" + scratch.file("empty") + "' holds no certificate"},
        {scratch.file("empty/notes.txt"), {}, "holds no certificate (PEM or DER)"},
        {scratch.file("broken.pem"), {}, "a PEM certificate that is not one"},
        {both, {kFixtures + "root.pem"}, "'" + kFixtures + "root.pem' holds no CRL (PEM or DER)"},
        {both, {kFixtures + "card-good.der"}, "holds something that is not a CRL"},
        {both, {missing}, "is not a readable file"},
    };
    for (const auto& c : refused) {
        // A stale entry, to prove that a refused load empties the store. Otherwise a caller could
        // go on with issuers from an earlier load, or with certificates accepted before a bad CRL
        // was met.
        trust.roots = {"x"};
        EXPECT_FALSE(LoadTrust(c.ca, c.crls, trust, error)) << c.ca;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_TRUE(trust.roots.empty() && trust.intermediates.empty() && trust.crls.empty());
    }
}

}  // namespace
