package cns;

/**
 * A refusal by the card, the reader or the library: {@link #code()} is the C interface's
 * result code, the message its English text.
 *
 * <p>The code is a card's status word as a signed 16-bit value ({@code 0x6A82}: the file is
 * not on the card), a PC/SC error as a signed 32-bit value ({@code 0x80100069}, the card was
 * removed, is {@code -2146434967}), or one of the library's own codes from {@code 0x10000}
 * up ({@code 0x10101}: an invalid argument, such as an empty PIN). Unchecked, since most
 * callers let it reach one handler that shows the message.
 */
public class CardException extends RuntimeException {
    private static final long serialVersionUID = 1L;

    /** The result code. */
    private final int code;

    /**
     * An exception for a result code, with the library's text for it as its message.
     *
     * @param code the C interface's result code
     */
    public CardException(int code) {
        this(code, Cnsc.text(code));
    }

    CardException(int code, String message) {
        super(message);
        this.code = code;
    }

    /**
     * The C interface's result code.
     *
     * @return the code: never 0
     */
    public int code() {
        return code;
    }
}
