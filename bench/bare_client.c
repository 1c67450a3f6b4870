/* The benchmark's yardstick: a bare libpcsclite client, the least a program pays for the
 * same work. scripts/bench.sh builds it with cc (it is not part of the build).
 *   bare_client readers                    the readers and whether each holds a card
 *   bare_client apdus READER leave|reset   one connect, one transaction, the APDUs read
 *                                          from standard input (hex, one a line); the
 *                                          responses' data to standard output
 *   bare_client watch READER               waits for the card, then as apdus, one line
 *   bare_client notify READER              waits for the card, then writes "present": the
 *                                          moment pcscd tells its clients of the card
 * Exit 0, or 1 with the PC/SC error's code on standard error. */
#include <PCSC/winscard.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int Fail(const char* what, LONG rv) {
    fprintf(stderr, "bare_client: %s: %08lX\n", what, (unsigned long)rv);
    return 1;
}

static int Readers(SCARDCONTEXT context) {
    char names[4096];
    DWORD size = sizeof names;
    LONG rv = SCardListReaders(context, NULL, names, &size);
    if (rv != SCARD_S_SUCCESS)
        return Fail("SCardListReaders", rv);
    SCARD_READERSTATE states[16];
    DWORD count = 0;
    for (const char* name = names; *name != '\0' && count < 16; name += strlen(name) + 1) {
        memset(&states[count], 0, sizeof states[count]);
        states[count].szReader = name;
        states[count++].dwCurrentState = SCARD_STATE_UNAWARE;
    }
    rv = SCardGetStatusChange(context, 0, states, count);
    if (rv != SCARD_S_SUCCESS && rv != SCARD_E_TIMEOUT)
        return Fail("SCardGetStatusChange", rv);
    for (DWORD i = 0; i < count; ++i) {
        printf("%s: %s\n", states[i].szReader,
               (states[i].dwEventState & SCARD_STATE_PRESENT) ? "card" : "no card");
    }
    return 0;
}

static int Apdus(SCARDCONTEXT context, const char* reader, DWORD disposition, int line) {
    SCARDHANDLE card;
    DWORD protocol;
    LONG rv = SCardConnect(context, reader, SCARD_SHARE_SHARED,
                           SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol);
    if (rv != SCARD_S_SUCCESS)
        return Fail("SCardConnect", rv);
    rv = SCardBeginTransaction(card);
    if (rv != SCARD_S_SUCCESS)
        return Fail("SCardBeginTransaction", rv);
    const SCARD_IO_REQUEST* pci = protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
    char text[1024];
    if (line)
        printf("{\"event\": \"inserted\", \"reader\": \"%s\", \"data\": \"", reader);
    while (fgets(text, sizeof text, stdin) != NULL) {
        unsigned char command[300], response[258];
        DWORD length = 0, received = sizeof response;
        for (char *at = text, *end; length < sizeof command; at = end) {
            const unsigned long byte = strtoul(at, &end, 16);
            if (end == at)
                break;
            command[length++] = (unsigned char)byte;
        }
        rv = SCardTransmit(card, pci, command, length, NULL, response, &received);
        if (rv != SCARD_S_SUCCESS)
            return Fail("SCardTransmit", rv);
        for (DWORD i = 0; i + 2 < received; ++i) {
            if (line) {
                printf("%02X", response[i]);
            } else {
                putchar(response[i]);
            }
        }
    }
    if (line)
        printf("\"}\n");
    SCardEndTransaction(card, SCARD_LEAVE_CARD);
    SCardDisconnect(card, disposition);
    return fflush(stdout) == 0 ? 0 : 1;
}

static int Watch(SCARDCONTEXT context, const char* reader, int read) {
    SCARD_READERSTATE state;
    memset(&state, 0, sizeof state);
    state.szReader = reader;
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    for (;;) {
        const LONG rv = SCardGetStatusChange(context, 60000, &state, 1);
        if (rv != SCARD_S_SUCCESS)
            return Fail("SCardGetStatusChange", rv);
        if ((state.dwEventState & SCARD_STATE_PRESENT) && read)
            return Apdus(context, reader, SCARD_LEAVE_CARD, 1);
        if (state.dwEventState & SCARD_STATE_PRESENT)
            return puts("present") >= 0 && fflush(stdout) == 0 ? 0 : 1;
        state.dwCurrentState = state.dwEventState & ~SCARD_STATE_CHANGED;
    }
}

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    SCARDCONTEXT context;
    const LONG rv = SCardEstablishContext(SCARD_SCOPE_SYSTEM, NULL, NULL, &context);
    if (rv != SCARD_S_SUCCESS)
        return Fail("SCardEstablishContext", rv);
    int status = 2;
    if (strcmp(argv[1], "readers") == 0) {
        status = Readers(context);
    } else if (strcmp(argv[1], "apdus") == 0 && argc == 4) {
        status = Apdus(context, argv[2],
                       strcmp(argv[3], "reset") == 0 ? SCARD_RESET_CARD : SCARD_LEAVE_CARD, 0);
    } else if (strcmp(argv[1], "watch") == 0 && argc == 3) {
        status = Watch(context, argv[2], 1);
    } else if (strcmp(argv[1], "notify") == 0 && argc == 3) {
        status = Watch(context, argv[2], 0);
    }
    SCardReleaseContext(context);
    return status;
}
