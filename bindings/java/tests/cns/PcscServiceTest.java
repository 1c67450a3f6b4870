package cns;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.function.Executable;

/** pcscd killed under an open card: errors, not hangs. It leaves the sandbox without pcscd. */
class PcscServiceTest {
    static final int NO_SERVICE = -2146435043; // 0x8010001D

    /** pcscd is the sandbox's child: a zombie until the sandbox's shell reaps it. */
    static boolean dead(long pid) {
        try {
            String stat = Files.readString(Path.of("/proc/" + pid + "/stat"));
            String state = stat.substring(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3);
            return state.equals("Z") || state.equals("X");
        } catch (IOException reaped) { // gone, or going while read
            return true;
        }
    }

    @Test
    void pcscdKilledGivesErrorsNotHangs() throws Exception {
        try (SimCard sim = new SimCard(null, null)) {
            Card card = Card.open(SimCard.SLOT0, Duration.ofSeconds(1));
            long pid = Long.parseLong(System.getenv("CNS_PCSCD_PID"));
            assertTrue(ProcessHandle.of(pid).orElseThrow().destroyForcibly());
            for (int i = 0; i < 200 && !dead(pid); i++) {
                Thread.sleep(50);
            }
            assertTrue(dead(pid));
            for (Executable call : List.<Executable>of(card::personal, card::certificate,
                    Card::readers, () -> Card.open(SimCard.SLOT0, Duration.ZERO))) {
                CardException e = assertThrows(CardException.class, call);
                assertEquals(List.of(NO_SERVICE, "SCARD_E_NO_SERVICE: Service not available."),
                        List.of(e.code(), e.getMessage()));
            }
            card.close();
        }
    }
}
