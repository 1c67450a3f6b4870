package cns;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Map;
import java.util.Optional;
import java.util.concurrent.Callable;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.stream.Collectors;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** The binding over a private pcscd (scripts/pcsc-sandbox.sh), the card in vpcd slot 0. */
class PcscTest {
    static final String SLOT0 = SimCard.SLOT0;
    static final String SLOT1 = SimCard.SLOT1;
    static final int UNKNOWN_READER = -2146435063; // 0x80100009
    static final int TIMEOUT = -2146435062; // 0x8010000A
    static final int NO_SMARTCARD = -2146435060; // 0x8010000C
    static final int AMBIGUOUS_READER = 0x10105;
    static final int REMOVED_CARD = -2146434967; // 0x80100069
    static final int CANCELLED = -2146435070; // 0x80100002
    static final int SECURITY_STATUS = 0x6982;
    /** PIN 1 guards the personal data. */
    static final String GUARDED = "pin 1 1234\nfile 3F00/1100/1102 read-pin=1 record:A|BC\n";

    @TempDir
    Path folder;

    /** Whether a card in slot 0 still holds PIN 1 as verified. */
    static boolean verifiedForTheNext() {
        try (Card card = Card.open(SLOT0, Duration.ofSeconds(1))) {
            card.personalRaw();
            return true;
        } catch (CardException e) {
            assertEquals(SECURITY_STATUS, e.code(), e.getMessage());
            return false;
        }
    }

    @Test
    void readersAndSelectingOne() throws Exception {
        try (SimCard sim = new SimCard(null, null)) {
            assertEquals(List.of(SLOT0, SLOT1), Card.readers());
            for (String reader : new String[] {null, "", SLOT0, "00 00"}) {
                try (Card card = Card.open(reader, Duration.ofSeconds(1))) {
                    assertEquals(CardTest.DEMO_FIELDS, card.personal());
                }
            }
            Object[][] refusals = {
                {"No Such Reader", 0, UNKNOWN_READER, "SCARD_E_UNKNOWN_READER: Unknown reader specified."},
                {"Virtual", 0, AMBIGUOUS_READER, "the reader name fits more than one reader"},
                {"00 01", 0, NO_SMARTCARD, "SCARD_E_NO_SMARTCARD: No smart card inserted."},
                {"00 01", 300, TIMEOUT, "SCARD_E_TIMEOUT: Command timeout."},
            };
            for (Object[] row : refusals) {
                CardException e = assertThrows(CardException.class,
                        () -> Card.open((String) row[0], Duration.ofMillis((Integer) row[1])));
                assertEquals(List.of(row[2], row[3]), List.of(e.code(), e.getMessage()), (String) row[0]);
            }
        }
    }

    /** What the card was sent, as its log shows it (VERIFY's data masked). */
    @Test
    void everyOperationSendsItsCommands() throws Exception {
        Path log = folder.resolve("apdu.log");
        byte[] der = CardTest.demoCertificate();
        try (SimCard sim = new SimCard(null, log); Card card = Card.open(SLOT0, Duration.ofSeconds(1))) {
            Files.writeString(log, ""); // from here on
            PinException wrong = assertThrows(PinException.class, () -> card.verifyPin(1, "00000".toCharArray()));
            assertEquals(List.of(0x63C2, 2), List.of(wrong.code(), wrong.triesLeft()));
            card.verifyPin(0x81, "12345".toCharArray());
            assertArrayEquals(der, card.certificate());
            assertEquals("00007C08DEMO0001", new String(card.personalRaw(), 0, 16, StandardCharsets.US_ASCII));
            List<String> sent = Files.readAllLines(log).stream().filter(l -> l.startsWith(">"))
                    .collect(Collectors.toList());
            assertEquals(List.of(
                    "> 00 20 00 81 08 ** ** ** ** ** ** ** **",
                    "> 00 20 00 81 08 ** ** ** ** ** ** ** **",
                    "> 00 A4 08 00 06 3F 00 11 00 11 01",
                    "> 00 B0 00 00 04",
                    // 949 bytes from the start, the header included: 7 of 128, then 35 hex.
                    "> 00 B0 00 00 80", "> 00 B0 00 80 80", "> 00 B0 01 00 80", "> 00 B0 01 80 80",
                    "> 00 B0 02 00 80", "> 00 B0 02 80 80", "> 00 B0 03 00 80",
                    "> 00 B0 03 80 35",
                    "> 00 A4 08 00 06 3F 00 11 00 11 02",
                    "> 00 A4 08 00 06 3F 00 11 00 11 02",
                    "> 00 B0 00 00 80"), sent);
        }
    }

    @Test
    void anApplicationCard() throws Exception {
        Path description = Path.of(System.getProperty("cns.demoCertificate")).resolveSibling("application-layout.txt");
        try (SimCard sim = new SimCard(description.toString(), null);
                Card card = Card.open(SLOT0, Duration.ofSeconds(1))) {
            assertEquals(CardTest.DEMO_FIELDS, card.personal());
            assertEquals("application", card.layout());
            assertArrayEquals(CardTest.demoCertificate(), card.certificate());
        }
    }

    @Test
    void closingAVerifiedCardLeavesItUnverified() throws Exception {
        try (SimCard sim = new SimCard(CardTest.describe(folder, GUARDED), null)) {
            try (Card card = Card.open(SLOT0, Duration.ofSeconds(1))) {
                assertEquals(SECURITY_STATUS, assertThrows(CardException.class, card::personal).code());
                card.verifyPin(1, "1234".toCharArray());
                assertEquals(List.of("A", "BC"), card.personal());
            }
            assertFalse(verifiedForTheNext());
            // A card the program dropped unclosed is closed, and reset, once collected.
            Card.open(SLOT0, Duration.ofSeconds(1)).verifyPin(1, "1234".toCharArray());
            long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(20);
            boolean verified = true;
            while (verified && System.nanoTime() < deadline) {
                System.gc();
                Thread.sleep(20);
                verified = verifiedForTheNext();
            }
            assertFalse(verified);
        }
    }

    /** A JVM that presented the PIN and ends without closing its card; reset afterwards? */
    @ParameterizedTest
    @CsvSource({"return, true", "exit, true", "exception, true", "signal, true", "halt, true",
        "kill, false"})
    void whichEndingsOfTheJvmResetACardLeftUnclosed(String ending, boolean reset) throws Exception {
        try (SimCard sim = new SimCard(CardTest.describe(folder, GUARDED), null)) {
            Path java = Path.of(System.getProperty("java.home"), "bin", "java");
            Process program = new ProcessBuilder(java.toString(),
                    "-Djna.library.path=" + System.getProperty("jna.library.path"),
                    "-cp", System.getProperty("java.class.path"), Leaver.class.getName(), SLOT0, ending)
                    .redirectError(ProcessBuilder.Redirect.INHERIT).start();
            try {
                BufferedReader out = new BufferedReader(new InputStreamReader(program.getInputStream()));
                assertEquals("verified", out.readLine());
                if (ending.equals("signal")) {
                    program.destroy(); // SIGTERM
                } else if (ending.equals("kill")) {
                    program.destroyForcibly(); // SIGKILL: no library runs then
                }
                assertTrue(program.waitFor(30, TimeUnit.SECONDS));
            } finally {
                program.destroyForcibly();
            }
            assertEquals(Map.of("exception", 1, "signal", 143, "kill", 137).getOrDefault(ending, 0),
                    program.exitValue());
            assertEquals(!reset, verifiedForTheNext());
        }
    }

    @Test
    void aResetByAnotherProgramIsToldOnce() throws Exception {
        try (SimCard sim = new SimCard(CardTest.describe(folder, GUARDED), null); Card card = Card.open(SLOT0, Duration.ofSeconds(1))) {
            card.verifyPin(1, "1234".toCharArray());
            assertEquals(13, card.personalRaw().length);
            assertFalse(card.wasReset());
            // cnstool presents the PIN too, so its close resets the card.
            Process other = new ProcessBuilder(System.getenv("CNS_TOOL"), "--reader", SLOT0,
                    "verify-pin", "--pin-stdin").inheritIO().redirectInput(ProcessBuilder.Redirect.PIPE).start();
            try (OutputStream in = other.getOutputStream()) {
                in.write("1234\n".getBytes(StandardCharsets.US_ASCII));
            }
            assertTrue(other.waitFor(30, TimeUnit.SECONDS));
            assertEquals(0, other.exitValue());
            assertEquals(SECURITY_STATUS, assertThrows(CardException.class, card::personalRaw).code());
            assertEquals(List.of(true, false), List.of(card.wasReset(), card.wasReset()));
            card.verifyPin(1, "1234".toCharArray());
            assertEquals(List.of("A", "BC"), card.personal());
            assertFalse(card.wasReset());
        }
    }

    @Test
    void cancelWaitEndsTheWaitsUnderWay() throws Exception {
        ExecutorService pool = Executors.newFixedThreadPool(2);
        try (SimCard sim = new SimCard(null, null)) {
            // Slot 1 holds no card: each would wait for ever, or 30 s.
            List<Callable<Object>> waits = List.of(() -> Card.waitForCard("00 01", null),
                    () -> Card.open("00 01", Duration.ofSeconds(30)));
            List<Future<Object>> running = new ArrayList<>();
            for (Callable<Object> wait : waits) {
                running.add(pool.submit(wait));
            }
            long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(20);
            while (running.stream().anyMatch(f -> !f.isDone()) && System.nanoTime() < deadline) {
                Card.cancelWait(); // again until both waits have begun and ended
                Thread.sleep(50);
            }
            for (Future<Object> f : running) {
                Throwable cause = assertThrows(java.util.concurrent.ExecutionException.class,
                        () -> f.get(1, TimeUnit.SECONDS)).getCause();
                assertEquals(CANCELLED, ((CardException) cause).code());
                assertEquals("SCARD_E_CANCELLED: Command cancelled.", cause.getMessage());
            }
            assertEquals(Optional.empty(), Card.waitForCard("00 01", Duration.ofMillis(300))); // waits as usual
        } finally {
            pool.shutdownNow();
        }
    }

    @Test
    void threadsEachWithACardOnOneReader() throws Exception {
        byte[] der = CardTest.demoCertificate();
        ExecutorService pool = Executors.newFixedThreadPool(4);
        try (SimCard sim = new SimCard(null, null)) {
            List<Future<List<Boolean>>> done = new ArrayList<>();
            for (int t = 0; t < 4; t++) {
                done.add(pool.submit(() -> {
                    List<Boolean> same = new ArrayList<>();
                    try (Card card = Card.open(SLOT0, Duration.ofSeconds(1))) {
                        for (int i = 0; i < 5; i++) {
                            same.add(java.util.Arrays.equals(der, card.certificate())
                                    && card.personal().equals(CardTest.DEMO_FIELDS));
                        }
                    }
                    return same;
                }));
            }
            for (Future<List<Boolean>> f : done) {
                assertEquals(Collections.nCopies(5, true), f.get(60, TimeUnit.SECONDS));
            }
        } finally {
            pool.shutdownNow();
        }
    }

    @Test
    void aCardPulledOutGivesAnError() throws Exception {
        Card card;
        try (SimCard sim = new SimCard(null, null)) {
            card = Card.open(SLOT0, Duration.ofSeconds(1));
        }
        CardException e = assertThrows(CardException.class, card::personal);
        assertEquals(List.of(REMOVED_CARD, "SCARD_W_REMOVED_CARD: Card was removed."),
                List.of(e.code(), e.getMessage()));
        card.close();
    }

    @Test
    void waitForCard() throws Exception {
        assertEquals(Optional.empty(), Card.waitForCard(null, Duration.ZERO)); // no card anywhere
        assertEquals(Optional.empty(), Card.waitForCard("00 01", Duration.ofMillis(300)));
        assertEquals(AMBIGUOUS_READER,
                assertThrows(CardException.class, () -> Card.waitForCard("Virtual", Duration.ofMillis(300))).code());
        ExecutorService pool = Executors.newSingleThreadExecutor();
        try {
            Future<Optional<String>> waiting = pool.submit(() -> Card.waitForCard("00 00", Duration.ofSeconds(20)));
            Thread.sleep(200);
            try (SimCard sim = new SimCard(null, null)) { // the card comes while the other waits
                assertEquals(Optional.of(SLOT0), waiting.get(20, TimeUnit.SECONDS));
                assertEquals(Optional.of(SLOT0), Card.waitForCard(null, null)); // already there
                assertEquals(Optional.of(SLOT0), Card.waitForCard("00 00", Duration.ZERO));
            }
        } finally {
            pool.shutdownNow();
        }
    }
}
