package cns;

import java.io.IOException;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;

/**
 * The card program in vpcd slot 0 of the private pcscd that scripts/pcsc-sandbox.sh starts
 * (CNS_VPCD_PORT); CNS_SIMCARD names the program. Every wait is bounded.
 */
final class SimCard implements AutoCloseable {
    static final String SLOT0 = "Virtual PCD 00 00";
    static final String SLOT1 = "Virtual PCD 00 01";

    private final Process process;

    /** Starts the demo card, or the one a description gives; logs its APDUs to log. */
    SimCard(String description, Path log) throws IOException {
        List<String> command = new ArrayList<>(List.of(System.getenv("CNS_SIMCARD"), "--port",
                System.getenv("CNS_VPCD_PORT")));
        if (description != null) {
            command.addAll(List.of("--card", description));
        }
        if (log != null) {
            command.addAll(List.of("--log", log.toString()));
        }
        process = new ProcessBuilder(command).inheritIO().start();
        Card.open(SLOT0, Duration.ofSeconds(10)).close(); // waits for pcscd to see the card
    }

    /** Pulls the card out: stops the program, and waits until pcscd notices. */
    @Override
    public void close() {
        try {
            stop();
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            throw new IllegalStateException("interrupted while the card program stopped", e);
        }
    }

    private void stop() throws InterruptedException {
        process.destroy();
        if (!process.waitFor(10, TimeUnit.SECONDS)) {
            process.destroyForcibly();
        }
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(10);
        while (System.nanoTime() < deadline) {
            try {
                Card.open(SLOT0, Duration.ZERO).close();
            } catch (CardException gone) {
                return;
            }
            Thread.sleep(50);
        }
        throw new IllegalStateException("the card stayed in the reader");
    }
}
