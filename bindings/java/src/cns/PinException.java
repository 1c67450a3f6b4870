package cns;

/**
 * The card refused a PIN: a wrong PIN (status word {@code 63Cx}, x tries left) or a blocked
 * one ({@code 6983}). Any other refusal of VERIFY (an unknown PIN reference, say) is a plain
 * {@link CardException}.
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

    /**
     * How many tries remain before the PIN is blocked.
     *
     * @return the tries left: 0 when the PIN is blocked
     */
    public int triesLeft() {
        return triesLeft;
    }
}
