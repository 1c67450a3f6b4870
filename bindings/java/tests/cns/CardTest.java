package cns;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.function.Consumer;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.function.Executable;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** The binding on the in-process simulated card: results, errors, PIN handling. */
class CardTest {
    static final int E_INVALID_ARGUMENT = 0x10101;
    static final int E_MALFORMED_RECORD = 0x10102;
    static final int E_CARD_DESCRIPTION = 0x10104;
    /** The demo card's personal-data record, field by field. */
    static final List<String> DEMO_FIELDS = List.of("DEMO0001", "01012026", "31122035", "ROSSI",
            "MARIA", "01011980", "F", "", "RSSMRA80A41H501Y", "ITA", "ROMA",
            "VIA DELLE PROVE 1 00100 ROMA");

    @TempDir
    Path folder;

    /** Writes a card description into a test's folder; returns its path. */
    static String describe(Path folder, String text) throws IOException {
        Path path = folder.resolve("card.txt");
        Files.writeString(path, text);
        return path.toString();
    }

    static byte[] demoCertificate() throws IOException {
        return Files.readAllBytes(Path.of(System.getProperty("cns.demoCertificate")));
    }

    static <T extends Throwable> T fails(Class<T> type, Executable call) {
        T caught = assertThrows(type, call);
        assertSame(type, caught.getClass());
        return caught;
    }

    @Test
    void demoCardReadsEveryFile() throws IOException {
        try (Card card = Card.openSimulated(null)) {
            assertArrayEquals(demoCertificate(), card.certificate());
            byte[] raw = card.personalRaw();
            assertEquals(124, raw.length);
            assertEquals("00007C08DEMO0001", new String(raw, 0, 16, StandardCharsets.US_ASCII));
            assertEquals(DEMO_FIELDS, card.personal());
            card.verifyPin(1, "12345".toCharArray());
            assertEquals(false, card.wasReset());
        }
    }

    /** A library this binding may use (it needs 1.4 here), or one it must refuse. */
    @ParameterizedTest
    @MethodSource("versions")
    void libraryVersions(String version, boolean fits) throws Throwable {
        Executable check = () -> Cnsc.checkVersion(version, 1, 4);
        if (fits) {
            check.execute();
        } else {
            assertEquals("the CNS library found is version " + version + ", this binding needs 1.4 or a later 1.x",
                    fails(UnsatisfiedLinkError.class, check).getMessage());
        }
    }

    static Stream<Arguments> versions() {
        return Stream.of(Arguments.of("1.4.0", true), Arguments.of("1.4.7", true), Arguments.of("1.12.0", true),
                Arguments.of("1.3.9", false), Arguments.of("2.0.0", false), Arguments.of("0.9.0", false),
                Arguments.of("1", false), Arguments.of("1.x.0", false), Arguments.of("", false));
    }

    /** A 1.3 library has no cns_unblock_result_text, which this binding calls. */
    @Test
    void aLibraryOlderThanTheFunctionsCalledIsRefused() {
        fails(UnsatisfiedLinkError.class,
                () -> Cnsc.checkVersion("1.3.0", Constants.VERSION_MAJOR, Constants.VERSION_MINOR));
    }

    /** Each row: the PINs presented in turn to PIN 1 (1234, three tries) and what each gave. */
    static Stream<Arguments> pinSequences() {
        Object ok = null;
        Object[] wrong2 = {PinException.class, 0x63C2, 2, "63C2: wrong PIN, 2 tries left"};
        Object[] wrong1 = {PinException.class, 0x63C1, 1, "63C1: wrong PIN, 1 try left"};
        Object[] blocked = {PinException.class, 0x6983, 0, "6983: PIN blocked"};
        Object[] invalid = {CardException.class, E_INVALID_ARGUMENT, -1,
            "invalid argument: a NULL pointer, an index out of range, or a PIN empty or holding a NUL byte"};
        return Stream.of(
                Arguments.of(List.of("1234"), Arrays.asList(ok)),
                Arguments.of(List.of("0000", "1234"), Arrays.asList(wrong2, ok)),
                // The try that uses up the last one already answers 6983.
                Arguments.of(List.of("0000", "0000", "0000", "1234"),
                        Arrays.asList(wrong2, wrong1, blocked, blocked)),
                // Empty, or holding a NUL: refused before anything is sent, no try used.
                Arguments.of(List.of("", "12\u000034", "1234\u0000", "0000"),
                        Arrays.asList(invalid, invalid, invalid, wrong2)));
    }

    @ParameterizedTest
    @MethodSource("pinSequences")
    void pinTriesAndBlocking(List<String> pins, List<Object[]> outcomes) throws IOException {
        try (Card card = Card.openSimulated(describe(folder, "pin 1 1234 tries=3\n"))) {
            for (int i = 0; i < pins.size(); i++) {
                char[] pin = pins.get(i).toCharArray();
                Object[] outcome = outcomes.get(i);
                if (outcome == null) {
                    card.verifyPin(1, pin);
                    continue;
                }
                @SuppressWarnings("unchecked")
                Class<? extends CardException> type = (Class<? extends CardException>) outcome[0];
                CardException caught = fails(type, () -> card.verifyPin(1, pin));
                assertEquals(outcome[1], caught.code());
                assertEquals(outcome[3], caught.getMessage());
                if (caught instanceof PinException) {
                    assertEquals(outcome[2], ((PinException) caught).triesLeft());
                }
            }
        }
    }

    @Test
    void pinFormsAndReferences() throws IOException {
        // "12é4" as UTF-8 is 31 32 C3 A9 34; "1€" 31 E2 82 AC; "𝟙" (a surrogate pair) F0 9D 9F 99.
        String path = describe(folder, "pin 1 1234\npin 2 hex:3132C3A934FFFFFF\npin 3 hex:31E282ACFFFFFFFF\n"
                + "pin 4 hex:F09D9F99FFFFFFFF\n");
        try (Card card = Card.openSimulated(path)) {
            card.verifyPin(2, "12é4".toCharArray());
            card.verifyPin(3, "1€".toCharArray());
            card.verifyPin(4, "\uD835\uDFD9".toCharArray());
            card.verifyPin(0x81, "1234".toCharArray()); // bit 8 is set in any case
            // An unknown reference, and a PIN over 255 bytes (refused unsent): no PinException.
            char[] tooLong = new char[256];
            Arrays.fill(tooLong, '1');
            assertEquals(0x6A88, fails(CardException.class, () -> card.verifyPin(5, "1234".toCharArray())).code());
            assertEquals(0x6700, fails(CardException.class, () -> card.verifyPin(1, tooLong)).code());
            // Refused by the binding: nothing sent.
            for (Executable call : List.<Executable>of(
                    () -> card.verifyPin(-1, "1234".toCharArray()),
                    () -> card.verifyPin(256, "1234".toCharArray()),
                    () -> card.verifyPin(1, new char[] {'1', '\uD835'}), // an unpaired surrogate
                    () -> card.verifyPin(1, new char[] {'\uDFD9', '1'}))) {
                fails(IllegalArgumentException.class, call);
            }
            fails(NullPointerException.class, () -> card.verifyPin(1, null));
            card.verifyPin(1, "1234".toCharArray()); // no refusal above cost a try
            for (int i = 0; i < 2; i++) {
                fails(PinException.class, () -> card.verifyPin(1, "0000".toCharArray()));
            }
            card.verifyPin(1, "1234".toCharArray()); // two wrong ones left one
        }
    }

    /** Every way out of verifyPin leaves the caller's array all zeros. */
    @Test
    void thePinArrayIsWipedOnEveryWayOut() throws IOException {
        Card card = Card.openSimulated(describe(folder, "pin 1 1234\n"));
        List<Consumer<char[]>> calls = new ArrayList<>();
        calls.add(pin -> card.verifyPin(1, pin)); // accepted
        calls.add(pin -> assertThrows(PinException.class, () -> card.verifyPin(1, pin)));
        calls.add(pin -> assertThrows(CardException.class, () -> card.verifyPin(9, pin)));
        calls.add(pin -> assertThrows(IllegalArgumentException.class, () -> card.verifyPin(300, pin)));
        List<String> pins = List.of("1234", "0000", "1234", "1234");
        for (int i = 0; i < calls.size(); i++) {
            char[] pin = pins.get(i).toCharArray();
            calls.get(i).accept(pin);
            assertArrayEquals(new char[4], pin, "call " + i);
        }
        char[] surrogate = {'1', '\uD835', '2'};
        assertThrows(IllegalArgumentException.class, () -> card.verifyPin(1, surrogate));
        assertArrayEquals(new char[3], surrogate);
        card.close();
        char[] late = "1234".toCharArray();
        assertThrows(IllegalStateException.class, () -> card.verifyPin(1, late));
        assertArrayEquals(new char[4], late);
    }

    @Test
    void pinChangeAndUnblock() throws IOException {
        try (Card card = Card.openSimulated(describe(folder, "pin 1 1234\npuk 1 87654321 tries=3\n"
                + "pin 2 5555 left=0\n"))) {
            assertEquals(List.of(3, 0, -1), List.of(card.pinStatus(1), card.pinStatus(2), card.pinStatus(9)));
            PinException wrong = fails(PinException.class,
                    () -> card.changePin(1, "9999".toCharArray(), "5678".toCharArray()));
            assertEquals(List.of(0x63C2, 2, "63C2: wrong PIN, 2 tries left"),
                    List.of(wrong.code(), wrong.triesLeft(), wrong.getMessage()));
            card.changePin(1, "1234".toCharArray(), "5678".toCharArray());
            assertEquals(-2, card.pinStatus(1)); // verified by the change
            wrong = fails(PinException.class, () -> card.unblockPin(1, "00000000".toCharArray(), "4444".toCharArray()));
            assertEquals(List.of(0x63C2, 2, "63C2: wrong PUK, 2 tries left; the card blocks for good when none are left"),
                    List.of(wrong.code(), wrong.triesLeft(), wrong.getMessage()));
            card.unblockPin(1, "87654321".toCharArray(), null); // tries back, the PIN kept
            assertEquals(3, card.pinStatus(1));
            for (int i = 0; i < 2; i++) {
                fails(PinException.class, () -> card.verifyPin(1, "0000".toCharArray()));
            }
            card.verifyPin(1, "5678".toCharArray());
            card.unblockPin(1, "87654321".toCharArray(), "2468".toCharArray());
            card.verifyPin(1, "2468".toCharArray());
            // Outside 4 to 8 bytes: refused unsent.
            assertEquals(E_INVALID_ARGUMENT, fails(CardException.class,
                    () -> card.changePin(1, "123".toCharArray(), "5678".toCharArray())).code());
            assertEquals(E_INVALID_ARGUMENT, fails(CardException.class,
                    () -> card.unblockPin(1, "876543210".toCharArray(), null)).code());
        }
        try (Card card = Card.openSimulated(describe(folder, "pin 1 1234\npuk 1 87654321 left=1\n"))) {
            PinException blocked = fails(PinException.class,
                    () -> card.unblockPin(1, "00000000".toCharArray(), null));
            assertEquals(List.of(0x6983, 0, "6983: PUK blocked: the card can no longer be unblocked"),
                    List.of(blocked.code(), blocked.triesLeft(), blocked.getMessage()));
        }
    }

    /** Every way out of changePin and unblockPin leaves the caller's arrays all zeros. */
    @Test
    void theChangeAndUnblockArraysAreWipedOnEveryWayOut() throws IOException {
        Card card = Card.openSimulated(describe(folder, "pin 1 1234\npuk 1 87654321\n"));
        List<Map.Entry<Consumer<char[][]>, List<String>>> calls = List.of(
                Map.entry(s -> card.changePin(1, s[0], s[1]), List.of("1234", "5678")),
                Map.entry(s -> fails(PinException.class, () -> card.changePin(1, s[0], s[1])), List.of("0000", "1234")),
                Map.entry(s -> fails(CardException.class, () -> card.changePin(1, s[0], s[1])), List.of("5678", "12")),
                Map.entry(s -> fails(IllegalArgumentException.class, () -> card.changePin(300, s[0], s[1])),
                        List.of("5678", "1234")),
                Map.entry(s -> fails(NullPointerException.class, () -> card.changePin(1, s[0], null)), List.of("5678")),
                Map.entry(s -> fails(IllegalArgumentException.class, () -> card.unblockPin(1, s[0], s[1])),
                        List.of("87654321", "1\uD835")),
                Map.entry(s -> fails(PinException.class, () -> card.unblockPin(1, s[0], s[1])),
                        List.of("00000000", "4444")),
                Map.entry(s -> card.unblockPin(1, s[0], s[1]), List.of("87654321", "4444")));
        for (int i = 0; i < calls.size(); i++) {
            List<String> given = calls.get(i).getValue();
            char[][] secrets = given.stream().map(String::toCharArray).toArray(char[][]::new);
            calls.get(i).getKey().accept(secrets);
            for (int j = 0; j < secrets.length; j++) {
                assertArrayEquals(new char[given.get(j).length()], secrets[j], "call " + i + ", secret " + j);
            }
        }
        card.close();
        char[] late = "4444".toCharArray();
        assertThrows(IllegalStateException.class, () -> card.unblockPin(1, late, null));
        assertArrayEquals(new char[4], late);
    }

    @Test
    void theLayoutTheReadsFound() throws IOException {
        Path description = Path.of(System.getProperty("cns.demoCertificate")).resolveSibling("application-layout.txt");
        try (Card card = Card.openSimulated(description.toString())) {
            assertEquals("", card.layout());
            assertArrayEquals(demoCertificate(), card.certificate());
            assertEquals("application", card.layout());
            assertEquals(DEMO_FIELDS, card.personal());
        }
        try (Card card = Card.openSimulated(null)) {
            assertEquals(DEMO_FIELDS, card.personal());
            assertEquals("classic", card.layout());
        }
    }

    static Stream<Arguments> records() {
        return Stream.of(
                Arguments.of("record:A|BC", List.of("A", "BC"), 0),
                Arguments.of("text:00000A01A02BC", List.of("A", "BC"), 0),
                Arguments.of("text:00000A01A02BCextra after the length", List.of("A", "BC"), 0),
                Arguments.of("text:ZZ000A01A02BC", null, E_MALFORMED_RECORD), // a length not hex
                Arguments.of("text:00000A05AB", null, E_MALFORMED_RECORD), // shorter than it claims
                Arguments.of("text:0000", null, E_MALFORMED_RECORD), // shorter than its header
                // A field's bytes as they are, one character each: a NUL, é in Latin-1.
                Arguments.of("hex:30 30 30 30 30 42 30 32 41 00 30 31 E9", List.of("A\u0000", "é"), 0));
    }

    @ParameterizedTest
    @MethodSource("records")
    void personalRecords(String record, List<String> fields, int code) throws IOException {
        try (Card card = Card.openSimulated(describe(folder, "file 3F00/1100/1102 " + record + "\n"))) {
            if (record.startsWith("text:")) {
                assertEquals(record.substring(5), new String(card.personalRaw(), StandardCharsets.ISO_8859_1));
            }
            if (code != 0) {
                CardException caught = fails(CardException.class, card::personal);
                assertEquals(code, caught.code());
                assertEquals("the personal-data record is malformed: its lengths do not fit its text",
                        caught.getMessage());
                assertEquals(code, fails(CardException.class, card::holder).code());
            } else {
                assertEquals(fields, card.personal());
            }
            assertTrue(card.personalRaw().length > 0); // a failed split leaves the card usable
        }
    }

    static Stream<Arguments> certificates() {
        byte[] longest = new byte[32767]; // header total 7FFB + 4, the most a read gives
        longest[0] = 0x30;
        longest[1] = (byte) 0x82;
        longest[2] = 0x7F;
        longest[3] = (byte) 0xFB;
        for (int i = 4; i < longest.length; i++) {
            longest[i] = (byte) i;
        }
        return Stream.of(
                Arguments.of("hex:30 82 00 02 AA BB CC", new byte[] {0x30, (byte) 0x82, 0, 2, (byte) 0xAA, (byte) 0xBB}, 0),
                Arguments.of("hex:30 82 80 00 AA", new byte[0], 0), // a negative total reads nothing
                Arguments.of("@cert.der", longest, 0),
                Arguments.of("hex:30 82", null, 0x6282)); // under the 4 header bytes
    }

    @ParameterizedTest
    @MethodSource("certificates")
    void certificates(String contents, byte[] certificate, int code) throws IOException {
        if (certificate != null) {
            Files.write(folder.resolve("cert.der"), certificate);
        }
        try (Card card = Card.openSimulated(describe(folder, "file 3F00/1100/1101 " + contents + "\n"))) {
            if (code != 0) {
                CardException caught = fails(CardException.class, card::certificate);
                assertEquals(code, caught.code());
                assertEquals("6282: end of file reached before reading Le bytes", caught.getMessage());
            } else {
                assertArrayEquals(certificate, card.certificate());
            }
        }
    }

    @Test
    void missingFilesAndBadDescriptions() throws IOException {
        try (Card card = Card.openSimulated(describe(folder, "pin 1 1234\n"))) {
            for (Executable read : List.<Executable>of(card::certificate, card::personalRaw,
                    card::personal, card::holder, card::check)) {
                CardException caught = fails(CardException.class, read);
                assertEquals(0x6A82, caught.code());
                assertEquals("6A82: file or application not found", caught.getMessage());
            }
        }
        for (String path : List.of(folder.resolve("missing.txt").toString(),
                describe(folder, "no such directive\n"), folder.toString(), "/dev/zero")) {
            CardException caught = fails(CardException.class, () -> Card.openSimulated(path));
            assertEquals(E_CARD_DESCRIPTION, caught.code());
            assertEquals("the card-description file is missing or not a valid card description",
                    caught.getMessage());
        }
        // A NUL would cut the C string short and name another file.
        String good = describe(folder, "pin 1 1234\n");
        Card.openSimulated(good).close();
        fails(IllegalArgumentException.class, () -> Card.openSimulated(good + "\u0000.txt"));
    }

    @Test
    void aClosedCardRefusesEveryCall() {
        Card card = Card.openSimulated(null);
        card.close();
        card.close(); // again: nothing
        for (Executable call : List.<Executable>of(card::certificate, card::personalRaw,
                card::personal, card::holder, card::check, card::wasReset, card::layout,
                () -> card.pinStatus(1),
                () -> card.verifyPin(1, "12345".toCharArray()),
                () -> card.changePin(1, "12345".toCharArray(), "2468".toCharArray()),
                () -> card.unblockPin(1, "12345678".toCharArray(), null))) {
            assertEquals("the card is closed", fails(IllegalStateException.class, call).getMessage());
        }
    }

    /**
     * holder() and check() read the fields and checks that the handle keeps from its last
     * read: another thread's read between would drop them, unless calls take turns.
     */
    @Test
    void threadsSharingOneCardTakeTurns() throws Exception {
        Map<String, String> passed = new LinkedHashMap<>();
        for (String name : List.of("fiscal_code_valid", "birth_date_matches_fiscal_code",
                "sex_matches_fiscal_code", "fiscal_code_matches_certificate", "card_valid_now",
                "certificate_valid_now")) {
            passed.put(name, "passed");
        }
        passed.put("certificate_chain_valid", "not applicable");  // no issuers given
        ExecutorService pool = Executors.newFixedThreadPool(6);
        try (Card card = Card.openSimulated(null)) {
            List<Future<?>> done = new ArrayList<>();
            for (int t = 0; t < 6; t++) {
                done.add(pool.submit(() -> {
                    for (int i = 0; i < 20; i++) {
                        assertEquals(DEMO_FIELDS, card.personal());
                        assertEquals(passed, card.check());
                        assertEquals("RSSMRA80A41H501Y", card.holder().get("fiscal_code"));
                    }
                    return null;
                }));
            }
            for (Future<?> f : done) {
                f.get(60, TimeUnit.SECONDS);
            }
        } finally {
            pool.shutdownNow();
        }
    }

    @Test
    void holderOfTheDemoCard() {
        Map<String, String> expected = new LinkedHashMap<>();
        String[] pairs = {"issuer", "DEMO0001", "issue_date", "2026-01-01", "expiry_date",
            "2035-12-31", "surname", "ROSSI", "given_name", "MARIA", "birth_date", "1980-01-01",
            "sex", "F", "height", "", "fiscal_code", "RSSMRA80A41H501Y", "field_10", "ITA",
            "field_11", "ROMA", "field_12", "VIA DELLE PROVE 1 00100 ROMA"};
        for (int i = 0; i < pairs.length; i += 2) {
            expected.put(pairs[i], pairs[i + 1]);
        }
        try (Card card = Card.openSimulated(null)) {
            Map<String, String> holder = card.holder();
            assertEquals(expected, holder);
            assertEquals(List.copyOf(expected.keySet()), List.copyOf(holder.keySet())); // in order
        }
    }

    /** Each row: a record as hex, and the holder it gives (dates not real stay as they are). */
    static Stream<Arguments> holderRecords() {
        return Stream.of(
                // 3 fields: "X", "29022025" (no such day), "1980-01-01" (not the card's form)
                Arguments.of("record:X|29022025|1980-01-01",
                        Map.of("issuer", "X", "issue_date", "29022025", "expiry_date", "1980-01-01")),
                Arguments.of("record:A|01012026|31122035|S|G|31021980|M|170|CODE|ten|eleven",
                        Map.ofEntries(Map.entry("issuer", "A"), Map.entry("issue_date", "2026-01-01"),
                                Map.entry("expiry_date", "2035-12-31"), Map.entry("surname", "S"),
                                Map.entry("given_name", "G"), Map.entry("birth_date", "31021980"),
                                Map.entry("sex", "M"), Map.entry("height", "170"),
                                Map.entry("fiscal_code", "CODE"), Map.entry("field_10", "ten"),
                                Map.entry("field_11", "eleven"))),
                Arguments.of("text:000006", Map.of()));
    }

    @ParameterizedTest
    @MethodSource("holderRecords")
    void holderNamesDatesAndPositions(String record, Map<String, String> expected) throws IOException {
        try (Card card = Card.openSimulated(describe(folder, "file 3F00/1100/1102 " + record + "\n"))) {
            assertEquals(expected, card.holder());
        }
    }

    @Test
    void checksOfAConsistentHolderAndOfMismatches() throws IOException {
        try (Card card = Card.openSimulated(null)) {
            Map<String, String> checks = card.check();
            assertEquals(List.of("fiscal_code_valid", "birth_date_matches_fiscal_code",
                    "sex_matches_fiscal_code", "fiscal_code_matches_certificate", "card_valid_now",
                    "certificate_valid_now", "certificate_chain_valid"), List.copyOf(checks.keySet()));
            Map<String, String> others = new LinkedHashMap<>(checks);
            assertEquals("not applicable", others.remove("certificate_chain_valid"));
            assertEquals(List.of("passed"), List.copyOf(new java.util.HashSet<>(others.values())));
        }
        List<String> fields = new ArrayList<>(DEMO_FIELDS);
        fields.set(6, "M");
        try (Card card = Card.openSimulated(describe(folder, "file 3F00/1100/1102 record:" + String.join("|", fields) + "\n"))) {
            Map<String, String> expected = new LinkedHashMap<>();
            expected.put("fiscal_code_valid", "passed");
            expected.put("birth_date_matches_fiscal_code", "passed");
            expected.put("sex_matches_fiscal_code", "failed");
            expected.put("fiscal_code_matches_certificate", "not applicable"); // no certificate
            expected.put("card_valid_now", "passed");
            expected.put("certificate_valid_now", "not applicable");
            expected.put("certificate_chain_valid", "not applicable");
            assertEquals(expected, card.check());
        }
    }

    @Test
    void resultsAreReadOnly() {
        try (Card card = Card.openSimulated(null)) {
            for (Executable change : List.<Executable>of(() -> card.personal().clear(),
                    () -> card.holder().clear(), () -> card.check().clear())) {
                fails(UnsupportedOperationException.class, change);
            }
        }
    }

    @Test
    void exceptionsCarryTheCodeAndItsText() {
        CardException e = new CardException(0x6983);
        assertEquals(0x6983, e.code());
        assertEquals("6983: PIN blocked", e.getMessage());
        assertTrue(new CardException(-2146435069).getMessage().startsWith("SCARD_E_INVALID_HANDLE"));
        PinException pin = new PinException(0x63C1, 1);
        assertEquals(1, pin.triesLeft());
        assertEquals("63C1: wrong PIN, 1 try left", pin.getMessage());
        assertTrue(pin instanceof CardException);
        assertTrue(RuntimeException.class.isAssignableFrom(CardException.class));
    }

    @Test
    void timeoutsAndReaderNamesAreCheckedBeforeAnyWait() {
        for (Duration timeout : List.of(Duration.ofMillis(-1), Duration.ofMillis(0x100000000L))) {
            fails(IllegalArgumentException.class, () -> Card.open(null, timeout));
        }
        fails(IllegalArgumentException.class, () -> Card.waitForCard(null, Duration.ofNanos(-1)));
        fails(NullPointerException.class, () -> Card.open(null, null));
        fails(IllegalArgumentException.class, () -> Card.open("Virtual\u0000PCD", Duration.ZERO));
        fails(IllegalArgumentException.class, () -> Card.waitForCard("Virtual\u0000PCD", Duration.ZERO));
    }
}
