package cns;

import com.sun.jna.Memory;
import com.sun.jna.Pointer;
import com.sun.jna.ptr.IntByReference;
import com.sun.jna.ptr.PointerByReference;
import java.lang.ref.Cleaner;
import java.nio.ByteBuffer;
import java.nio.CharBuffer;
import java.nio.charset.CharsetEncoder;
import java.nio.charset.CoderResult;
import java.nio.charset.StandardCharsets;
import java.time.Duration;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Objects;
import java.util.Optional;

/**
 * An open CNS card: its PIN, its certificate and the holder's personal data.
 *
 * <pre>{@code
 * try (Card card = Card.open(null, Duration.ofSeconds(5))) {  // the first reader with a card
 *     card.verifyPin(1, pin);                                  // pin, a char[], is wiped
 *     byte[] der = card.certificate();
 *     Map<String, String> holder = card.holder();              // holder.get("fiscal_code")
 * }
 * }</pre>
 *
 * <p>Every operation runs in a PC/SC transaction, so that another program sharing the reader
 * cannot come between its commands, and is redone once when another program reset the card
 * ({@link #wasReset()} tells it). Closing a card that a PIN was presented to resets it, so no
 * card stays verified behind the program: close every card (try-with-resources). A card left
 * unclosed is closed when it is garbage-collected, or at the latest when the JVM exits
 * ({@code System.exit}, {@code Runtime.halt}, the end of {@code main}, an uncaught exception,
 * SIGTERM or SIGINT); a crash or SIGKILL leave it as it is, verified.
 *
 * <p>A card may be shared by threads: one operation runs at a time, the others wait. Use one
 * card per thread to work in parallel. A refusal throws {@link CardException} ({@link
 * PinException} for a wrong or blocked PIN); an operation on a closed card throws {@link
 * IllegalStateException}. The native library, {@code libcnsc.so} or {@code cnsc.dll}, is
 * found by JNA: in {@code jna.library.path}, then where the system looks for libraries.
 */
public final class Card implements AutoCloseable {
    private static final Cleaner CLEANER = Cleaner.create();

    private final Pointer handle;
    private final Cleaner.Cleanable closer;
    private boolean closed;

    /** Closes a handle once: at close(), or when its card was collected unclosed. */
    private static final class Closer implements Runnable {
        private final Pointer handle;

        Closer(Pointer handle) {
            this.handle = handle;
        }

        @Override
        public void run() {
            Cnsc.api().cns_close(handle);
        }
    }

    private Card(Pointer handle) {
        this.handle = handle;
        this.closer = CLEANER.register(this, new Closer(handle));
    }

    /**
     * The names of the PC/SC readers, holding a card or not.
     *
     * @return the names, in the order PC/SC lists them
     * @throws CardException {@code -2146435043} (SCARD_E_NO_SERVICE) when no PC/SC service
     *     runs, or another PC/SC error
     */
    public static List<String> readers() {
        for (int attempt = 0; attempt < 5; attempt++) {
            IntByReference length = new IntByReference(0);
            int code = Cnsc.api().cns_list_readers(null, length);
            Cnsc.check(code);
            Memory buffer = new Memory(Math.max(1, length.getValue()));
            code = Cnsc.api().cns_list_readers(buffer, length);
            if (code == Constants.E_BUFFER_TOO_SMALL) {
                continue; // a reader plugged in between the two calls: ask again
            }
            Cnsc.check(code);
            List<String> names = new ArrayList<>();
            for (String name : utf8(buffer, length.getValue()).split("\0")) {
                if (!name.isEmpty()) {
                    names.add(name);
                }
            }
            return Collections.unmodifiableList(names);
        }
        throw new CardException(Constants.E_BUFFER_TOO_SMALL);
    }

    /**
     * Opens the card in a PC/SC reader, shared with other programs, T=0 or T=1 as it offers.
     *
     * @param reader null or "" for the first reader holding a card; else the exact name or a
     *     part of it that fits one reader only
     * @param timeout how long to wait for a card (zero: it must be there), at most
     *     4294967295 ms; operations on the card wait as long (at least 2 s) while another
     *     program uses it exclusively
     * @return the open card
     * @throws CardException when no card came in time ({@code -2146435062}
     *     SCARD_E_TIMEOUT or {@code -2146435060} SCARD_E_NO_SMARTCARD), the reader is
     *     unknown ({@code -2146435063}), the name fits several readers ({@code 0x10105}),
     *     {@link #cancelWait()} ended the wait ({@code -2146435070} SCARD_E_CANCELLED), or
     *     another PC/SC error
     * @throws IllegalArgumentException for a negative or too long timeout, or a name holding
     *     a NUL character
     */
    public static Card open(String reader, Duration timeout) {
        String name = Cnsc.cString(reader, "reader");
        long ms = Cnsc.millis(Objects.requireNonNull(timeout, "timeout"), Cnsc.MAX_WAIT_MS, "timeout");
        PointerByReference card = new PointerByReference();
        Cnsc.check(Cnsc.api().cns_open(name, (int) ms, card));
        return new Card(card.getValue());
    }

    /**
     * Opens a simulated card in this process, for tests and demonstrations: no reader needed.
     *
     * @param descriptionPath null for the built-in demo card (PIN {@code 12345}); else the
     *     path of a card-description file
     * @return the open card
     * @throws CardException {@code 0x10104} when the file is missing or not a valid card
     *     description
     * @throws IllegalArgumentException for a path holding a NUL character
     */
    public static Card openSimulated(String descriptionPath) {
        PointerByReference card = new PointerByReference();
        Cnsc.check(Cnsc.api().cns_open_simulated(Cnsc.cString(descriptionPath, "path"), card));
        return new Card(card.getValue());
    }

    /**
     * Waits for a card in a PC/SC reader. A card already there counts; the wait goes on while
     * no such reader is plugged in yet and while the PC/SC service is away.
     *
     * @param reader null or "" for any reader; else the exact name or a part of it that fits
     *     one reader only (which may be plugged in later)
     * @param timeout how long to wait (zero: only look); null for no limit
     * @return the full name of the reader holding the card, or empty when none came in time
     * @throws CardException {@code -2146435070} (SCARD_E_CANCELLED) when {@link
     *     #cancelWait()} ended the wait, {@code 0x10105} when the name fits several readers,
     *     or another PC/SC error
     * @throws IllegalArgumentException for a negative timeout or a name holding a NUL
     */
    public static Optional<String> waitForCard(String reader, Duration timeout) {
        String name = Cnsc.cString(reader, "reader");
        long left = timeout == null ? -1 : Cnsc.millis(timeout, Long.MAX_VALUE, "timeout");
        Memory buffer = new Memory(128);
        while (true) {
            long step = left < 0 ? Cnsc.MAX_WAIT_MS : Math.min(left, Cnsc.MAX_WAIT_MS);
            IntByReference length = new IntByReference((int) buffer.size());
            int code = Cnsc.api().cns_wait_for_card(name, (int) step, buffer, length);
            if (code == Constants.OK) {
                return Optional.of(utf8(buffer, length.getValue() - 1));
            }
            if (code == Constants.E_BUFFER_TOO_SMALL) {
                buffer = new Memory(length.getValue()); // the card stays: the next call returns at once
                continue;
            }
            if (code != Constants.E_TIMEOUT) {
                throw new CardException(code);
            }
            if (left >= 0) {
                left -= step;
                if (left <= 0) {
                    return Optional.empty();
                }
            }
        }
    }

    /**
     * Ends, from any thread, every {@link #waitForCard} and every {@link #open} waiting for a
     * card under way in this process: they throw {@link CardException} with code {@code
     * -2146435070} (SCARD_E_CANCELLED). A wait that starts afterwards waits as usual.
     */
    public static void cancelWait() {
        Cnsc.api().cns_cancel_wait();
    }

    /**
     * Presents a PIN: VERIFY of the reference, the PIN as UTF-8 padded with FF to 8 bytes.
     * The array, and every copy made of it, is wiped (filled with zeros) whatever happens.
     *
     * @param reference the PIN reference, 0 to 255 (bit 8 is set in any case: 1 and 0x81
     *     are alike)
     * @param pin the PIN's characters
     * @throws PinException when the card refuses the PIN ({@code 63Cx}: x tries left) or it
     *     is blocked ({@code 6983})
     * @throws CardException for another refusal ({@code 0x6A88}: no such reference), {@code
     *     0x6700} for a PIN over 255 bytes and {@code 0x10101} for an empty one or one
     *     holding a NUL character (both refused unsent, costing no try), a PC/SC error
     * @throws IllegalArgumentException for a reference out of range or a PIN that is not
     *     valid text (an unpaired surrogate); nothing is sent
     * @throws IllegalStateException when the card is closed
     */
    public synchronized void verifyPin(int reference, char[] pin) {
        try {
            Objects.requireNonNull(pin, "pin");
            checkReference(reference);
            Pointer card = live();
            try (Secret secret = new Secret(pin, "the PIN")) {
                IntByReference tries = new IntByReference(-1);
                int code = Cnsc.api().cns_verify_pin(card, (byte) reference, secret.memory, secret.length, tries);
                if (tries.getValue() >= 0) { // a wrong PIN with its count, or a blocked one
                    throw new PinException(code, tries.getValue());
                }
                Cnsc.check(code);
            }
        } finally {
            wipe(pin);
        }
    }

    /**
     * Asks for a PIN's state with VERIFY without data, which spends no try.
     *
     * @param reference the PIN reference, 0 to 255
     * @return the tries left (0: blocked), {@link Constants#PIN_VERIFIED} when the PIN is
     *     verified since the card was last reset, or -1 when the card does not tell
     * @throws CardException a PC/SC error
     * @throws IllegalArgumentException for a reference out of range
     * @throws IllegalStateException when the card is closed
     */
    public synchronized int pinStatus(int reference) {
        checkReference(reference);
        IntByReference tries = new IntByReference(-1);
        Cnsc.check(Cnsc.api().cns_pin_status(live(), (byte) reference, tries));
        return tries.getValue();
    }

    /**
     * Changes a PIN with CHANGE REFERENCE DATA: the old PIN, then the new one, each 4 to 8
     * bytes as UTF-8, sent padded with FF to 8. A right old PIN leaves the PIN verified
     * (closing the card resets it). Both arrays, and every copy made of them, are wiped
     * whatever happens.
     *
     * @param reference the PIN reference, 0 to 255
     * @param oldPin the current PIN's characters
     * @param newPin the new PIN's characters
     * @throws PinException when the card refuses the old PIN ({@code 63Cx}: x tries left) or
     *     the PIN is blocked ({@code 6983})
     * @throws CardException for another refusal, {@code 0x10101} for a PIN outside 4 to 8
     *     bytes or holding a NUL character (refused unsent), a PC/SC error
     * @throws IllegalArgumentException for a reference out of range or a PIN that is not
     *     valid text; nothing is sent
     * @throws IllegalStateException when the card is closed
     */
    public synchronized void changePin(int reference, char[] oldPin, char[] newPin) {
        try {
            Objects.requireNonNull(oldPin, "oldPin");
            Objects.requireNonNull(newPin, "newPin");
            checkReference(reference);
            Pointer card = live();
            try (Secret old = new Secret(oldPin, "the old PIN"); Secret next = new Secret(newPin, "the new PIN")) {
                IntByReference tries = new IntByReference(-1);
                int code = Cnsc.api().cns_change_pin(card, (byte) reference, old.memory, old.length,
                        next.memory, next.length, tries);
                if (tries.getValue() >= 0) {
                    throw new PinException(code, tries.getValue());
                }
                Cnsc.check(code);
            }
        } finally {
            wipe(oldPin);
            wipe(newPin);
        }
    }

    /**
     * Unblocks a PIN with its PUK (RESET RETRY COUNTER): the PIN gets all its tries back and
     * becomes {@code newPin}, or with {@code newPin} null stays as it was. Each is 4 to 8
     * bytes as UTF-8, sent padded with FF to 8. Closing the card resets it. The arrays, and
     * every copy made of them, are wiped whatever happens.
     *
     * @param reference the PIN reference, 0 to 255
     * @param puk the PUK's characters
     * @param newPin the new PIN's characters, or null to keep the PIN
     * @throws PinException when the card refuses the PUK ({@code 63Cx}: x of the PUK's tries
     *     left) or the PUK is blocked ({@code 6983}: the card can no longer be unblocked);
     *     its message speaks of the PUK
     * @throws CardException for another refusal, {@code 0x10101} for a PUK or PIN outside 4
     *     to 8 bytes or holding a NUL character (refused unsent), a PC/SC error
     * @throws IllegalArgumentException for a reference out of range or a PUK or PIN that is
     *     not valid text; nothing is sent
     * @throws IllegalStateException when the card is closed
     */
    public synchronized void unblockPin(int reference, char[] puk, char[] newPin) {
        try {
            Objects.requireNonNull(puk, "puk");
            checkReference(reference);
            Pointer card = live();
            try (Secret code = new Secret(puk, "the PUK");
                    Secret next = newPin == null ? null : new Secret(newPin, "the new PIN")) {
                IntByReference tries = new IntByReference(-1);
                int rc = Cnsc.api().cns_unblock_pin(card, (byte) reference, code.memory, code.length,
                        next == null ? null : next.memory, next == null ? 0 : next.length, tries);
                if (tries.getValue() >= 0) {
                    throw new PinException(rc, tries.getValue(), Cnsc.api().cns_unblock_result_text(rc));
                }
                Cnsc.check(rc);
            }
        } finally {
            wipe(puk);
            wipe(newPin);
        }
    }

    /**
     * The layout of the card's files that the reads found, kept until the card is reset or
     * reconnected.
     *
     * @return {@code classic} (by path from the MF), {@code application} (under the
     *     application of the newer batches), or empty before a read of the certificate or the
     *     personal data found one
     * @throws IllegalStateException when the card is closed
     */
    public synchronized String layout() {
        Pointer card = live();
        Memory buffer = new Memory(32);
        IntByReference length = new IntByReference((int) buffer.size());
        Cnsc.check(Cnsc.api().cns_layout(card, buffer, length));
        return utf8(buffer, length.getValue() - 1);
    }

    /**
     * Reads the certificate.
     *
     * @return its DER bytes, as many as the file's length header says
     * @throws CardException the card's status word ({@code 0x6A82}: no certificate file;
     *     {@code 0x6282}: a file under 4 bytes), or a PC/SC error
     * @throws IllegalStateException when the card is closed
     */
    public synchronized byte[] certificate() {
        return readFile(Cnsc.api()::cns_read_certificate, Constants.MAX_CERTIFICATE);
    }

    /**
     * Reads the personal-data record as it is stored.
     *
     * @return the record's bytes, its length header included
     * @throws CardException the card's status word ({@code 0x6A82}: no such file,
     *     {@code 0x6982}: the file needs a verified PIN), or a PC/SC error
     * @throws IllegalStateException when the card is closed
     */
    public synchronized byte[] personalRaw() {
        return readFile(Cnsc.api()::cns_read_personal_raw, Constants.MAX_PERSONAL_RAW);
    }

    /**
     * Reads the personal-data record and splits it into its fields.
     *
     * @return the fields in record order, each byte one character (ISO 8859-1), so that any
     *     record reads
     * @throws CardException {@code 0x10102} for a record that cannot be split (a length that
     *     is not hex, a record shorter than its lengths claim), as for {@link #personalRaw()}
     *     otherwise
     * @throws IllegalStateException when the card is closed
     */
    public synchronized List<String> personal() {
        Pointer card = live();
        int count = readPersonal(card);
        List<String> fields = new ArrayList<>(count);
        Memory buffer = new Memory(Constants.MAX_FIELD);
        for (int index = 0; index < count; index++) {
            IntByReference length = new IntByReference(Constants.MAX_FIELD);
            Cnsc.check(Cnsc.api().cns_personal_field(card, index, buffer, length));
            fields.add(latin1(buffer, length.getValue() - 1));
        }
        return Collections.unmodifiableList(fields);
    }

    /**
     * Reads the personal-data record and gives its fields by name, in record order: {@code
     * issuer}, {@code issue_date}, {@code expiry_date}, {@code surname}, {@code given_name},
     * {@code birth_date}, {@code sex}, {@code height}, {@code fiscal_code}, then {@code
     * field_10}, {@code field_11}, ... (their meaning varies between issuers). A record too
     * short for a name has no entry for it. Dates that are real calendar days come in ISO
     * form ({@code 1980-01-01}), other values as the card holds them.
     *
     * @return the fields by name, as {@code cnstool personal --json} names them
     * @throws CardException as {@link #personal()}
     * @throws IllegalStateException when the card is closed
     */
    public synchronized Map<String, String> holder() {
        Pointer card = live();
        int count = readPersonal(card);
        Map<String, String> holder = new LinkedHashMap<>();
        Memory buffer = new Memory(Constants.MAX_FIELD);
        for (int number = 1; number <= count; number++) {
            List<String> keys = Cnsc.Names.HOLDER_KEYS;
            String key = number <= keys.size() ? keys.get(number - 1) : "field_" + number;
            holder.put(key, holderField(card, key, buffer));
        }
        return Collections.unmodifiableMap(holder);
    }

    /**
     * Reads the personal-data record and the certificate and checks the holder's data: the
     * fiscal code's rules, the birth date and the sex it gives against the record, the
     * certificate's fiscal code, the card's and the certificate's validity today.
     *
     * @return each check's name ({@code fiscal_code_valid}, {@code
     *     birth_date_matches_fiscal_code}, {@code sex_matches_fiscal_code}, {@code
     *     fiscal_code_matches_certificate}, {@code card_valid_now}, {@code
     *     certificate_valid_now}, {@code certificate_chain_valid} (not applicable: no
     *     issuers given), in that order) to its result: {@code passed}, {@code
     *     failed} or {@code not applicable} (a certificate that cannot be read leaves its
     *     checks not applicable)
     * @throws CardException as {@link #personal()}, or a PC/SC error reading the certificate
     * @throws IllegalStateException when the card is closed
     */
    public synchronized Map<String, String> check() {
        Pointer card = live();
        readPersonal(card);
        Cnsc.check(Cnsc.api().cns_check_holder(card, null));
        Map<String, String> results = new LinkedHashMap<>();
        Memory buffer = new Memory(Constants.MAX_FIELD);
        for (String name : Cnsc.Names.CHECKS) {
            results.put(name, holderField(card, name, buffer));
        }
        return Collections.unmodifiableMap(results);
    }

    /**
     * Whether another program reset the card since it was opened or since the last call;
     * reading clears it. A PIN presented before is then no longer verified: present it again
     * before what needs it. The operation the reset cut was redone, so its result stands.
     *
     * @return true once after each reset by another program
     * @throws IllegalStateException when the card is closed
     */
    public synchronized boolean wasReset() {
        IntByReference flag = new IntByReference(0);
        Cnsc.check(Cnsc.api().cns_card_was_reset(live(), flag));
        return flag.getValue() != 0;
    }

    /**
     * Closes the card, resetting it if a PIN was presented; an operation under way on another
     * thread ends first. Closing it again does nothing.
     */
    @Override
    public synchronized void close() {
        closed = true;
        closer.clean();
    }

    /** A PIN's or PUK's characters as UTF-8 in native memory, for one call; close wipes it. */
    private static final class Secret implements AutoCloseable {
        final Memory memory;
        final int length;

        Secret(char[] chars, String what) {
            byte[] bytes = new byte[chars.length * 3]; // UTF-8: 3 bytes for a char at most
            try {
                ByteBuffer encoded = ByteBuffer.wrap(bytes);
                CharsetEncoder encoder = StandardCharsets.UTF_8.newEncoder();
                CoderResult result = encoder.encode(CharBuffer.wrap(chars), encoded, true);
                if (!result.isError()) {
                    result = encoder.flush(encoded);
                }
                if (result.isError()) {
                    throw new IllegalArgumentException(what + " is not valid text");
                }
                length = encoded.position();
                memory = new Memory(Math.max(1, length));
                memory.write(0, bytes, 0, length);
            } finally {
                Arrays.fill(bytes, (byte) 0);
            }
        }

        @Override
        public void close() {
            memory.clear();
            memory.close();
        }
    }

    private static void wipe(char[] secret) {
        if (secret != null) {
            Arrays.fill(secret, '\0');
        }
    }

    private static void checkReference(int reference) {
        if (reference < 0 || reference > 255) {
            throw new IllegalArgumentException("the PIN reference must lie between 0 and 255");
        }
    }

    private Pointer live() {
        if (closed) {
            throw new IllegalStateException("the card is closed");
        }
        return handle;
    }

    /** One of cns_read_certificate and cns_read_personal_raw. */
    private interface FileRead {
        int read(Pointer card, Pointer buffer, IntByReference length);
    }

    private byte[] readFile(FileRead read, int size) {
        Pointer card = live();
        Memory buffer = new Memory(size);
        IntByReference length = new IntByReference(size);
        Cnsc.check(read.read(card, buffer, length));
        return buffer.getByteArray(0, length.getValue());
    }

    private static int readPersonal(Pointer card) {
        IntByReference count = new IntByReference(0);
        Cnsc.check(Cnsc.api().cns_read_personal(card, count));
        return count.getValue();
    }

    /** One key of cns_holder_field; a text longer than the buffer is read again in full. */
    private static String holderField(Pointer card, String key, Memory buffer) {
        IntByReference length = new IntByReference((int) buffer.size());
        int code = Cnsc.api().cns_holder_field(card, key, buffer, length);
        if (code == Constants.E_BUFFER_TOO_SMALL) {
            buffer = new Memory(length.getValue());
            code = Cnsc.api().cns_holder_field(card, key, buffer, length);
        }
        Cnsc.check(code);
        return latin1(buffer, length.getValue() - 1);
    }

    private static String utf8(Memory buffer, int length) {
        return new String(buffer.getByteArray(0, length), StandardCharsets.UTF_8);
    }

    private static String latin1(Memory buffer, int length) {
        return new String(buffer.getByteArray(0, length), StandardCharsets.ISO_8859_1);
    }
}
