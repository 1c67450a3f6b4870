package cns;

import com.sun.jna.Function;
import com.sun.jna.Library;
import com.sun.jna.Memory;
import com.sun.jna.Native;
import com.sun.jna.Platform;
import com.sun.jna.Pointer;
import com.sun.jna.ptr.IntByReference;
import com.sun.jna.ptr.PointerByReference;
import java.time.Duration;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;

/** The C interface (libcnsc.so, cnsc.dll) through JNA: one declaration per function. */
final class Cnsc {
    /** The longest wait one call takes: its time-out is an unsigned 32-bit count of ms. */
    static final long MAX_WAIT_MS = 0xFFFFFFFFL;

    /** cns_c.h's functions; uint32_t is int (read back unsigned), a handle a Pointer. */
    interface Api extends Library {
        String cns_version();

        String cns_result_text(int code);

        String cns_unblock_result_text(int code);

        int cns_list_readers(Pointer buffer, IntByReference length);

        int cns_open(String reader, int timeoutMs, PointerByReference card);

        int cns_wait_for_card(String reader, int timeoutMs, Pointer readerOut, IntByReference length);

        int cns_open_simulated(String descriptionPath, PointerByReference card);

        int cns_cancel_wait();

        void cns_close(Pointer card);

        int cns_card_was_reset(Pointer card, IntByReference wasReset);

        int cns_layout(Pointer card, Pointer buffer, IntByReference length);

        int cns_verify_pin(Pointer card, byte reference, Pointer pin, int pinLength, IntByReference triesLeft);

        int cns_pin_status(Pointer card, byte reference, IntByReference triesLeft);

        int cns_change_pin(Pointer card, byte reference, Pointer oldPin, int oldLength, Pointer newPin,
                int newLength, IntByReference triesLeft);

        int cns_unblock_pin(Pointer card, byte reference, Pointer puk, int pukLength, Pointer newPin,
                int newLength, IntByReference triesLeft);

        int cns_read_certificate(Pointer card, Pointer buffer, IntByReference length);

        int cns_read_personal_raw(Pointer card, Pointer buffer, IntByReference length);

        int cns_read_personal(Pointer card, IntByReference fieldCount);

        int cns_personal_field(Pointer card, int index, Pointer buffer, IntByReference length);

        int cns_holder_field(Pointer card, String key, Pointer buffer, IntByReference length);

        int cns_check_holder(Pointer card, IntByReference failed);

        int cns_holder_key(int index, Pointer buffer, IntByReference length);

        int cns_check_name(int index, Pointer buffer, IntByReference length);
    }

    /** cns_holder_key or cns_check_name. */
    interface NameLookup {
        int name(int index, Pointer buffer, IntByReference length);
    }

    /** The holder's keys and the checks, as the library names them, read on first use. */
    static final class Names {
        /** The record's first nine fields. */
        static final List<String> HOLDER_KEYS = names(api()::cns_holder_key);
        /** The checks, in the order the library runs them. */
        static final List<String> CHECKS = names(api()::cns_check_name);

        private Names() {}
    }

    /** The names a lookup gives, index 0 up to the first it refuses. */
    private static List<String> names(NameLookup lookup) {
        List<String> names = new ArrayList<>();
        try (Memory buffer = new Memory(Constants.MAX_FIELD)) {
            IntByReference length = new IntByReference(Constants.MAX_FIELD);
            while (lookup.name(names.size(), buffer, length) == Constants.OK) {
                names.add(buffer.getString(0, "UTF-8"));
                length.setValue(Constants.MAX_FIELD);
            }
        }
        return List.copyOf(names);
    }

    private Cnsc() {}

    /** Loaded on first use, so that a missing library shows at the first call that needs it. */
    private static final class Loaded {
        static final Api API = load();
    }

    static Api api() {
        return Loaded.API;
    }

    private static Api load() {
        Map<String, Object> options = new HashMap<>();
        // Every char* of the interface is UTF-8, whatever the JVM's default charset.
        options.put(Library.OPTION_STRING_ENCODING, "UTF-8");
        if (Platform.isWindows() && !Platform.is64Bit()) {
            // The 32-bit DLL's functions are __stdcall, exported under their plain names.
            options.put(Library.OPTION_CALLING_CONVENTION, Function.ALT_CONVENTION);
        }
        Api api = Native.load("cnsc", Api.class, options);
        checkVersion(api.cns_version(), Constants.VERSION_MAJOR, Constants.VERSION_MINOR);
        return api;
    }

    /**
     * Refuses a library of another major version or older than major.minor, the header this
     * binding was built with: JNA finds a function only when it is first called, so an older
     * library would fail at the first call of a newer function.
     */
    static void checkVersion(String version, int major, int minor) {
        String[] parts = version.split("\\.");
        boolean fits;
        try {
            fits = parts.length >= 2 && Integer.parseInt(parts[0]) == major
                    && Integer.parseInt(parts[1]) >= minor;
        } catch (NumberFormatException e) {
            fits = false;
        }
        if (!fits) {
            throw new UnsatisfiedLinkError("the CNS library found is version " + version + ", this binding needs "
                    + major + "." + minor + " or a later " + major + ".x");
        }
    }

    /** The library's English text for a result code. */
    static String text(int code) {
        return api().cns_result_text(code);
    }

    /** Throws the CardException of a result code other than OK. */
    static void check(int code) {
        if (code != Constants.OK) {
            throw new CardException(code);
        }
    }

    /** A name for a C string: a NUL inside would cut it short and name something else. */
    static String cString(String value, String what) {
        if (value != null && value.indexOf('\0') >= 0) {
            throw new IllegalArgumentException(what + " holds a NUL character");
        }
        return value;
    }

    /** A time-out as milliseconds, rounded up, at most {@code limit}. */
    static long millis(Duration timeout, long limit, String what) {
        if (timeout.isNegative()) {
            throw new IllegalArgumentException(what + " is negative");
        }
        if (timeout.compareTo(Duration.ofMillis(limit)) > 0) {
            throw new IllegalArgumentException(what + " exceeds " + limit + " ms");
        }
        long ms = timeout.toMillis();
        return timeout.minusMillis(ms).isZero() ? ms : ms + 1;
    }
}
