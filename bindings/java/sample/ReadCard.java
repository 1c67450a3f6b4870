// The README's Java example: the holder's data and the checks of a card, after the PIN when
// there is a terminal to ask it on.
//   java -cp cns.jar:. ReadCard [--simulated]
import cns.Card;
import cns.CardException;
import cns.PinException;
import java.io.Console;
import java.time.Duration;

public final class ReadCard {
    private ReadCard() {}

    public static void main(String[] args) {
        boolean simulated = args.length > 0 && args[0].equals("--simulated");
        // README: begin
        try (Card card = simulated ? Card.openSimulated(null)       // the demo card, PIN 12345
                                   : Card.open(null, Duration.ofSeconds(5))) {  // first card
            Console console = System.console();
            char[] pin = console == null ? null : console.readPassword("PIN: ");  // no echo
            if (pin != null) {
                card.verifyPin(1, pin);                              // pin is all zeros now
            }
            card.holder().forEach((key, value) -> System.out.println(key + ": " + value));
            card.check().forEach((name, result) -> System.out.println(name + ": " + result));
        } catch (PinException e) {                                   // 63Cx, 6983
            System.err.println(e.getMessage() + (e.triesLeft() == 0 ? " (unblock it with the PUK)" : ""));
            System.exit(1);
        } catch (CardException e) {                                  // no card, a refusal, ...
            System.err.println(e.getMessage());
            System.exit(1);
        }
        // README: end
    }
}
