package cns;

/**
 * The card refused a PIN: a wrong PIN (status word {@code 63Cx}, x tries left) or a blocked
 * one ({@code 6983}); from {@link Card#unblockPin} the PUK (its tries, and a message that
 * says PUK). Any other refusal (an unknown PIN reference, say) is a plain {@link
 * CardException}.
 */
public class PinException extends CardException {
    private static final long serialVersionUID = 1L;

    /** The tries left. */
    private final int triesLeft;

    /**
     * An exception for VERIFY's status word and the tries it tells.
     *
     * @param code the status word, {@code 0x63C0} to {@code 0x63CF} or {@code 0x6983}
     * @param triesLeft the tries that remain
     */
    public PinException(int code, int triesLeft) {
        super(code);
        this.triesLeft = triesLeft;
    }

    PinException(int code, int triesLeft, String message) {
        super(code, message);
        this.triesLeft = triesLeft;
    }

    /**
     * How many tries remain before the PIN (from {@link Card#unblockPin}: the PUK) is blocked.
     *
     * @return the tries left: 0 when it is blocked
     */
    public int triesLeft() {
        return triesLeft;
    }
}
