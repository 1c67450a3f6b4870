package cns;

import java.time.Duration;

/**
 * A program that presents the PIN and never closes its card, then ends as its argument says:
 * return, exit, exception, halt, or signal and kill (waiting for the signal).
 */
public final class Leaver {
    private Leaver() {}

    /**
     * Runs it.
     *
     * @param args the reader, the ending
     */
    public static void main(String[] args) throws Exception {
        Card card = Card.open(args[0], Duration.ofSeconds(5));
        card.verifyPin(1, "1234".toCharArray());
        System.out.println("verified");
        System.out.flush();
        switch (args[1]) {
            case "exit":
                System.exit(0);
                break;
            case "exception":
                throw new IllegalStateException("gone");
            case "signal":
            case "kill":
                Thread.sleep(60_000);
                break;
            case "halt":
                Runtime.getRuntime().halt(0);
                break;
            default: // return
        }
        KEEP = card; // still reachable at the end: the exit closes it, not the collector
    }

    static Card KEEP;
}
