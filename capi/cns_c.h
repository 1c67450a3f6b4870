/* cns_c.h: the CNS card library as plain C, for every language and compiler.
 *
 * One handle (cns_card) per open card. Threads may share a handle: calls on one handle wait
 * for each other and each runs alone on the card (separate handles on separate threads run
 * at once). A handle is a number the library checks, not an address: a handle never opened,
 * or closed already (by another thread too, even during a call on it), gets
 * CNSC_E_INVALID_HANDLE, never a crash; a NULL handle gets CNSC_E_INVALID_ARGUMENT.
 * Every operation runs inside a PC/SC transaction, so another program sharing the reader
 * cannot come between a SELECT and its READ BINARY; a handle that presented a PIN resets the
 * card when it is closed, so no card stays verified behind it. Handles still open when the
 * process exits normally (exit, a return from main) are closed then, so resets too; no
 * library can do it for a process that crashes, aborts or ends with _exit (pcscd then
 * leaves the card as it is, a verified PIN included): close handles yourself. A card reset
 * by another program is taken up again and the operation redone once; cns_card_was_reset
 * tells it (a verified PIN is then void). A card removed (CNSC_E_REMOVED_CARD, or another
 * PC/SC error from every call) needs its handle closed and a new one opened. A process
 * forked from one holding handles cannot use them (CNSC_E_INVALID_HANDLE), and its
 * cns_close or exit leaves the parent's cards open and as they are: the child opens its own.
 *
 * Text: every char* in and out (reader names, paths, fields, keys) is UTF-8; a field holds
 * the card's bytes as they are.
 *
 * Result codes (int32_t), the same values on every platform:
 *   0                    success (CNSC_OK);
 *   a PC/SC code         opening the reader or talking to it failed: the 32-bit SCARD_E_* /
 *                        SCARD_W_* pattern as a signed value (0x80100069 is -2146434967).
 *                        On 64-bit Linux pcsc-lite's SCARD_* macros are positive longs:
 *                        compare (uint32_t)code with them, or use the CNSC_E_* names below;
 *   a status word        the card refused a command: SW1 SW2 as a signed 16-bit value
 *                        (0x6983 blocked PIN, 0x63C2 wrong PIN with 2 tries left; SW1 of
 *                        80 hex or more gives a negative code);
 *   a CNSC_E_* code      the library's own codes below, 0x10000 and up, which collide with
 *                        no status word and no PC/SC code.
 * cns_result_text describes every code. No C++ exception ever leaves these functions.
 *
 * Buffers follow PC/SC: *length holds the buffer's size on entry and the bytes written on
 * return (a text counts its terminating NUL). A NULL buffer asks for the size: the call
 * succeeds (0) with *length set to the size needed and nothing written. A buffer smaller
 * than needed gives CNSC_E_BUFFER_TOO_SMALL, *length set to the size needed, nothing
 * written. On any other failure nothing is written and *length is set to 0. The CNSC_MAX_*
 * sizes let a caller allocate once.
 */
#ifndef CNS_C_H
#define CNS_C_H

#include <stdint.h>

/* The calling convention: __stdcall on 32-bit Windows (as WinSCard's WINAPI), with
 * undecorated export names, so that C#, VB6 and Delphi declare the functions without
 * aliases; the platform's C convention everywhere else. */
#if defined(_WIN32) && !defined(_WIN64)
#define CNS_CALL __stdcall
#else
#define CNS_CALL
#endif

#if defined(_WIN32)
#define CNSC_API /* exported through cnsc.def */
#else
#define CNSC_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this header: CNSC_VERSION_MAJOR, _MINOR, _PATCH and CNSC_VERSION_NUMBER
 * (major * 10000 + minor * 100 + patch); cns_version gives the library's. */
#include "cns_c_version.h"

/* Largest sizes of the outputs, in bytes. */
#define CNSC_MAX_CERTIFICATE 32771 /* a certificate file's length header can claim no more */
#define CNSC_MAX_PERSONAL_RAW 400  /* the personal-data record as read */
#define CNSC_MAX_FIELD 256         /* one personal-data field (255 characters) and its NUL */

/* The library's own codes. */
#define CNSC_OK 0
/* A refusal answered with status word 0000, which no card sends. */
#define CNSC_E_NO_STATUS_WORD 0x10000
/* The buffer is NULL or too small; *length holds the size needed. */
#define CNSC_E_BUFFER_TOO_SMALL 0x10100
/* A NULL pointer where one is required, a field index out of range, an empty PIN or one
 * holding a NUL byte. */
#define CNSC_E_INVALID_ARGUMENT 0x10101
/* The personal-data record could not be split: a length that is not hex, or a record
 * shorter than its lengths claim. cns_read_personal_raw still gives its bytes. */
#define CNSC_E_MALFORMED_RECORD 0x10102
/* Memory ran out. */
#define CNSC_E_OUT_OF_MEMORY 0x10103
/* cns_open_simulated: the card-description file is missing or not a valid description. */
#define CNSC_E_CARD_DESCRIPTION 0x10104
/* cns_open, cns_wait_for_card: the reader name is a part of several readers' names. A code of
 * its own, since PC/SC's SCARD_E_INVALID_VALUE also means an impossible response. */
#define CNSC_E_AMBIGUOUS_READER 0x10105
/* A handle that is not open: never opened, or closed already. */
#define CNSC_E_INVALID_HANDLE 0x10106
/* cns_check_holder_ca: a file of the issuers or a CRL file that cannot be read, or holds no
 * certificate (no CRL). */
#define CNSC_E_TRUST_FILE 0x10107

/* cns_pin_status's tries_left for a PIN verified since the card was last reset. */
#define CNSC_PIN_VERIFIED (-2)

/* PC/SC codes a caller commonly tells apart, as the signed values returned. */
#define CNSC_E_INTERNAL (-2146435071)             /* 0x80100001 SCARD_F_INTERNAL_ERROR */
#define CNSC_E_CANCELLED (-2146435070)            /* 0x80100002 SCARD_E_CANCELLED */
#define CNSC_E_UNKNOWN_READER (-2146435063)       /* 0x80100009 SCARD_E_UNKNOWN_READER */
#define CNSC_E_TIMEOUT (-2146435062)              /* 0x8010000A SCARD_E_TIMEOUT */
#define CNSC_E_SHARING_VIOLATION (-2146435061)    /* 0x8010000B SCARD_E_SHARING_VIOLATION */
#define CNSC_E_NO_SMARTCARD (-2146435060)         /* 0x8010000C SCARD_E_NO_SMARTCARD */
#define CNSC_E_NO_SERVICE (-2146435043)           /* 0x8010001D SCARD_E_NO_SERVICE */
#define CNSC_E_NO_READERS_AVAILABLE (-2146435026) /* 0x8010002E SCARD_E_NO_READERS_AVAILABLE */
#define CNSC_E_RESET_CARD (-2146434968)           /* 0x80100068 SCARD_W_RESET_CARD */
#define CNSC_E_REMOVED_CARD (-2146434967)         /* 0x80100069 SCARD_W_REMOVED_CARD */

/* Status words a caller commonly tells apart. */
#define CNSC_SW_WRONG_LENGTH 0x6700    /* also: a PIN over 255 bytes, unsent */
#define CNSC_SW_END_OF_FILE 0x6282     /* a certificate file under 4 bytes */
#define CNSC_SW_SECURITY_STATUS 0x6982 /* the file needs a verified PIN */
#define CNSC_SW_PIN_BLOCKED 0x6983

typedef struct cns_card cns_card; /* opaque; one per open card */

/* The library's version, "MAJOR.MINOR.PATCH". */
CNSC_API const char* CNS_CALL cns_version(void);

/* An English description of any result code, status words included ("63C2: wrong PIN,
 * 2 tries left"); never NULL. The text belongs to the library: do not free it. It stays
 * valid until the same thread calls cns_result_text or cns_unblock_result_text again. */
CNSC_API const char* CNS_CALL cns_result_text(int32_t code);

/* As cns_result_text, for what cns_unblock_pin returned: 63Cx and 6983 then count the PUK's
 * tries ("63C2: wrong PUK, 2 tries left; the card blocks for good when none are left",
 * "6983: PUK blocked: the card can no longer be unblocked"); every other code reads as
 * cns_result_text gives it. */
CNSC_API const char* CNS_CALL cns_unblock_result_text(int32_t code);

/* The PC/SC readers' names, each ended by NUL, then an empty name: "A\0B\0\0" ("\0" when
 * there is no reader).
 *   out:    buffer, *length bytes (may be NULL to ask for the size).
 *   in-out: length, the buffer's size; the bytes written or needed.
 *   Returns 0, CNSC_E_BUFFER_TOO_SMALL, CNSC_E_INVALID_ARGUMENT (length NULL) or the
 *   PC/SC error (CNSC_E_NO_SERVICE when no PC/SC service runs). */
CNSC_API int32_t CNS_CALL cns_list_readers(char* buffer, uint32_t* length);

/* Opens a card in a PC/SC reader, shared with other programs, T=0 or T=1 as it offers.
 *   in:  reader, NULL or "" for the first reader holding a card; else the exact name or
 *        a part of it that fits one reader only.
 *   in:  timeout_ms, how long to wait for a card (0: it must be there). Operations on the
 *        handle wait as long (at least 2 s) for another program's exclusive use to end.
 *   out: card, the new handle, or NULL on failure.
 *   Returns 0, CNSC_E_INVALID_ARGUMENT (card NULL), CNSC_E_NO_READERS_AVAILABLE,
 *   CNSC_E_UNKNOWN_READER, CNSC_E_AMBIGUOUS_READER, CNSC_E_TIMEOUT or CNSC_E_NO_SMARTCARD
 *   (no card in time), CNSC_E_CANCELLED (cns_cancel_wait while waiting for a card),
 *   CNSC_E_SHARING_VIOLATION, CNSC_E_OUT_OF_MEMORY or another PC/SC error. */
CNSC_API int32_t CNS_CALL cns_open(const char* reader, uint32_t timeout_ms, cns_card** card);

/* Waits for a card in a PC/SC reader: returns as soon as the reader (or any reader) holds
 * one, a card already there included, and goes on waiting while no such reader is plugged
 * in yet and while the PC/SC service is away (pcscd restarting).
 *   in:     reader, NULL or "" for any reader; else the exact name or a part of it that
 *           fits one reader only (which may be plugged in later).
 *   in:     timeout_ms, how long to wait (0: only look).
 *   out:    reader_out, the full name of the reader that holds the card, with its NUL.
 *   in-out: length, as above. When the buffer is too small, call again with one of the
 *           size given: the card is still there, so that call returns at once.
 *   Returns 0, CNSC_E_TIMEOUT (no card came in time, whatever was missing: a reader, the
 *   service), CNSC_E_CANCELLED (cns_cancel_wait), CNSC_E_BUFFER_TOO_SMALL,
 *   CNSC_E_INVALID_ARGUMENT (length NULL), CNSC_E_AMBIGUOUS_READER, CNSC_E_OUT_OF_MEMORY or
 *   another PC/SC error. */
CNSC_API int32_t CNS_CALL cns_wait_for_card(const char* reader, uint32_t timeout_ms,
                                            char* reader_out, uint32_t* length);

/* Opens a simulated card in this process, for tests and demonstrations.
 *   in:  description_path, NULL for the built-in demo card; else a card-description file.
 *   out: card, the new handle, or NULL on failure.
 *   Returns 0, CNSC_E_INVALID_ARGUMENT (card NULL), CNSC_E_CARD_DESCRIPTION or
 *   CNSC_E_OUT_OF_MEMORY. */
CNSC_API int32_t CNS_CALL cns_open_simulated(const char* description_path, cns_card** card);

/* From any thread: every cns_wait_for_card, and every cns_open waiting for a card, under way
 * in this process returns CNSC_E_CANCELLED at once; a wait that starts afterwards waits as
 * usual. Returns 0. */
CNSC_API int32_t CNS_CALL cns_cancel_wait(void);

/* Closes a handle; the card is reset if the handle presented a PIN. A call under way on it
 * ends first; later calls get CNSC_E_INVALID_HANDLE. NULL, a handle never opened and one
 * closed already are ignored. */
CNSC_API void CNS_CALL cns_close(cns_card* card);

/* Whether another program reset the card since the handle was opened or since the last
 * cns_card_was_reset: a PIN verified through the handle is then no longer verified (the
 * operation the reset cut was redone). Reading clears it.
 *   out: was_reset, 1 or 0 (0 on failure).
 *   Returns 0, CNSC_E_INVALID_HANDLE or CNSC_E_INVALID_ARGUMENT (card or was_reset NULL). */
CNSC_API int32_t CNS_CALL cns_card_was_reset(cns_card* card, int32_t* was_reset);

/* The layout of the card's files that the handle's reads found, as text with its NUL:
 * "classic" (by path from the MF), "application" (under the application of the newer
 * batches), or "" before a read of the certificate or the personal data found one. Kept
 * until the card is reset or reconnected, then found again by the next read.
 *   out: buffer; in-out: length, as for cns_personal_field.
 *   Returns 0, CNSC_E_BUFFER_TOO_SMALL, CNSC_E_INVALID_HANDLE or CNSC_E_INVALID_ARGUMENT
 *   (card or length NULL). */
CNSC_API int32_t CNS_CALL cns_layout(cns_card* card, char* buffer, uint32_t* length);

/* Presents a PIN: VERIFY for the reference (bit 8 is set in any case), the PIN padded with
 * FF to 8 bytes.
 *   in:  card; reference; pin, pin_length bytes (the caller's: copies are wiped).
 *   out: tries_left (may be NULL): x from 63Cx, 0 when blocked (6983), -1 when unknown or
 *        not applicable (success, another refusal, an error).
 *   Returns 0 (accepted), the card's status word (0x63Cx, 0x6983, 0x6A88 unknown
 *   reference, ...), CNSC_SW_WRONG_LENGTH for a PIN over 255 bytes (nothing sent),
 *   CNSC_E_INVALID_ARGUMENT (card NULL, pin NULL, pin_length 0, or a NUL byte among the
 *   pin_length bytes, as from strlen + 1: nothing sent, no try used; a PIN of any bytes
 *   goes through the C++ library), CNSC_E_INVALID_HANDLE, a PC/SC error or
 *   CNSC_E_NO_STATUS_WORD. */
CNSC_API int32_t CNS_CALL cns_verify_pin(cns_card* card, uint8_t reference, const uint8_t* pin,
                                         uint32_t pin_length, int32_t* tries_left);

/* Reads the certificate (DER bytes, at most CNSC_MAX_CERTIFICATE). A size query (buffer
 * NULL) reads the card and the handle keeps the bytes for its next call (a call refused for
 * its arguments does not count): when that call reads this file with a buffer, and PC/SC
 * tells (no command sent) that the card is still there and not reset since, it takes them
 * without reading the card again. Any other call, a failure, a reset (the file is then read
 * again) or a removed card forgets them, so they never answer another read; a file read
 * again and found grown since the size query gives CNSC_E_BUFFER_TOO_SMALL, the new size.
 *   out: buffer; in-out: length, as above.
 *   Returns 0, CNSC_E_BUFFER_TOO_SMALL, CNSC_E_INVALID_ARGUMENT, CNSC_E_INVALID_HANDLE, the
 *   card's status word, CNSC_SW_END_OF_FILE, a PC/SC error, CNSC_E_NO_STATUS_WORD or
 *   CNSC_E_OUT_OF_MEMORY. */
CNSC_API int32_t CNS_CALL cns_read_certificate(cns_card* card, uint8_t* buffer, uint32_t* length);

/* Reads the personal-data record's bytes as stored (at most CNSC_MAX_PERSONAL_RAW); a size
 * query's bytes are kept for the next call as for cns_read_certificate. A card that answers
 * 6B00 (offset outside the file) to the read after whole 128-byte chunks has shown the
 * file's end there: success, with those bytes (a 256-byte file, say); cns_read_personal
 * splits them.
 *   Returns as cns_read_certificate. */
CNSC_API int32_t CNS_CALL cns_read_personal_raw(cns_card* card, uint8_t* buffer, uint32_t* length);

/* Reads the personal-data record and splits it into its fields, which the handle keeps
 * until its next cns_read_personal (a failure leaves none).
 *   out: field_count, the number of fields (0 on failure).
 *   Returns 0, CNSC_E_INVALID_ARGUMENT, CNSC_E_MALFORMED_RECORD, the card's status word,
 *   CNSC_E_INVALID_HANDLE, a PC/SC error, CNSC_E_NO_STATUS_WORD or CNSC_E_OUT_OF_MEMORY. */
CNSC_API int32_t CNS_CALL cns_read_personal(cns_card* card, uint32_t* field_count);

/* Copies field index (0 to field_count - 1) of the last cns_read_personal as text with its
 * NUL. A field holds the card's bytes as they are: one holding a zero byte reads shorter
 * as a C string than *length - 1 says.
 *   out: buffer; in-out: length, as above.
 *   Returns 0, CNSC_E_BUFFER_TOO_SMALL, CNSC_E_INVALID_HANDLE or CNSC_E_INVALID_ARGUMENT
 *   (card or length NULL, index out of range). */
CNSC_API int32_t CNS_CALL cns_personal_field(cns_card* card, uint32_t index, char* buffer,
                                             uint32_t* length);

/* The holder's data of the last cns_read_personal, by key, as text with its NUL:
 *   "issuer", "issue_date", "expiry_date", "surname", "given_name", "birth_date", "sex",
 *   "height", "fiscal_code"  the record's first nine fields, in order;
 *   "field_10", "field_11", ...  the fields after them, by position (their meaning varies
 *                                between issuers).
 * A date (issue_date, expiry_date, birth_date) that names a real calendar day comes in ISO
 * 8601 form, "1980-01-01"; any other value as the card holds it (so a date that comes back
 * as cns_personal_field gives it, and is not empty, is not a calendar date).
 * After cns_check_holder, also each check by its name ("fiscal_code_valid", ...): "passed",
 * "failed" or "not applicable", and NAME ".detail" ("fiscal_code_valid.detail"): why, in
 * English, possibly longer than CNSC_MAX_FIELD.
 *   in:  card; key.
 *   out: buffer; in-out: length, as above.
 *   Returns 0, CNSC_E_BUFFER_TOO_SMALL, CNSC_E_INVALID_HANDLE or CNSC_E_INVALID_ARGUMENT
 *   (card, key or length NULL, a key the record or the checks do not have, no record
 *   read). */
CNSC_API int32_t CNS_CALL cns_holder_field(cns_card* card, const char* key, char* buffer,
                                           uint32_t* length);

/* Checks the holder's data of the last cns_read_personal and keeps the results in the handle
 * for cns_holder_field, until the next cns_read_personal. The certificate is read for the
 * checks that need it (a refusal of its read leaves those not applicable). The checks, in
 * this order:
 *   fiscal_code_valid                the fiscal code (field 9) follows its rules
 *   birth_date_matches_fiscal_code   field 6 is the birth date the code gives
 *   sex_matches_fiscal_code          field 7 is the sex the code gives
 *   fiscal_code_matches_certificate  the certificate's subject carries the same code
 *   card_valid_now                   today (UTC) lies between fields 2 and 3
 *   certificate_valid_now            now lies within the certificate's validity
 *   certificate_chain_valid          not applicable: see cns_check_holder_ca
 *   out: failed (may be NULL), the number of checks that failed (0 on an error).
 *   Returns 0, CNSC_E_INVALID_ARGUMENT (card NULL, no record read), CNSC_E_INVALID_HANDLE,
 *   a PC/SC error (the
 *   certificate's read failed on the connection) or CNSC_E_OUT_OF_MEMORY. */
CNSC_API int32_t CNS_CALL cns_check_holder(cns_card* card, uint32_t* failed);

/* The names the two calls above take, by position, so that a program need not copy them:
 * cns_holder_key gives key index (0 to 8: "issuer" ... "fiscal_code", the record's named
 * fields in order), cns_check_name the name of check index in cns_check_holder's order
 * (0: "fiscal_code_valid", ...); each as text with its NUL.
 *   out: buffer; in-out: length, as above.
 *   Returns 0, CNSC_E_BUFFER_TOO_SMALL or CNSC_E_INVALID_ARGUMENT (length NULL, index past
 *   the last name). */
CNSC_API int32_t CNS_CALL cns_holder_key(uint32_t index, char* buffer, uint32_t* length);
CNSC_API int32_t CNS_CALL cns_check_name(uint32_t index, char* buffer, uint32_t* length);

/* As cns_check_holder, with certificate_chain_valid judged against the issuers the user
 * trusts: ca_path, a PEM or DER file or a folder of them (the self-signed ones the roots),
 * and crl_paths, NULL or a list of CRL files (PEM or DER), each ended by its NUL, the list
 * by an empty one ("a.crl\0b.crl\0\0"). The files are read before the card.
 *   Returns as cns_check_holder, and CNSC_E_INVALID_ARGUMENT for ca_path NULL or empty,
 *   CNSC_E_TRUST_FILE for a file that cannot be read or holds no certificate (no CRL). */
CNSC_API int32_t CNS_CALL cns_check_holder_ca(cns_card* card, const char* ca_path,
                                              const char* crl_paths, uint32_t* failed);

/* Asks for a PIN's state with VERIFY without data, which spends no try.
 *   out: tries_left: the tries left (0: blocked), CNSC_PIN_VERIFIED when the PIN is verified
 *   since the card was last reset, -1 when the card does not tell (any other answer).
 *   Returns 0 whatever the card answered, CNSC_E_INVALID_ARGUMENT (card or tries_left
 *   NULL) or a PC/SC error (tries_left -1). */
CNSC_API int32_t CNS_CALL cns_pin_status(cns_card* card, uint8_t reference, int32_t* tries_left);

/* Changes a PIN with CHANGE REFERENCE DATA (00 24 00 80|reference): the old PIN, then the
 * new one, each 4 to 8 bytes, sent padded with FF to 8. A right old PIN leaves the PIN
 * verified: closing the handle resets the card.
 *   out: tries_left (may be NULL): after a wrong old PIN (63Cx) the tries left, 0 when it
 *   is blocked (6983), else -1.
 *   Returns 0, CNSC_E_INVALID_ARGUMENT (card or a PIN NULL, a PIN outside 4 to 8 bytes:
 *   nothing sent), the card's status word, a PC/SC error or CNSC_E_NO_STATUS_WORD. */
CNSC_API int32_t CNS_CALL cns_change_pin(cns_card* card, uint8_t reference, const uint8_t* old_pin,
                                         uint32_t old_length, const uint8_t* new_pin,
                                         uint32_t new_length, int32_t* tries_left);

/* Unblocks a PIN with RESET RETRY COUNTER: the PUK and the new PIN (00 2C 00 80|reference),
 * or with new_pin NULL the PUK alone (00 2C 01 80|reference), the PIN kept; each 4 to 8
 * bytes, sent padded with FF to 8. The PIN gets all its tries back. Closing the handle
 * resets the card.
 *   out: tries_left (may be NULL): the PUK's tries left after a wrong PUK (63Cx), 0 when
 *   the PUK is blocked (6983: the card can no longer be unblocked), else -1.
 *   Returns as cns_change_pin. */
CNSC_API int32_t CNS_CALL cns_unblock_pin(cns_card* card, uint8_t reference, const uint8_t* puk,
                                          uint32_t puk_length, const uint8_t* new_pin,
                                          uint32_t new_length, int32_t* tries_left);

#ifdef __cplusplus
}
#endif

#endif /* CNS_C_H */
