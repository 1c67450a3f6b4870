{ cnsc.pas: the CNS card library's C interface (cnsc.dll; libcnsc.so for Free Pascal on
  Linux) for Delphi and Free Pascal. cns_c.h documents every function, argument and code.

  - The functions are stdcall on Windows, as the 32-bit DLL exports them (on 64-bit Windows
    stdcall is the one x64 convention), cdecl elsewhere.
  - int32_t is Longint, uint32_t Cardinal, uint8_t Byte: 32, 32 and 8 bits on every
    platform and compiler.
  - Every text the library takes or gives is UTF-8, ended by a zero byte (PAnsiChar): pass
    PAnsiChar(UTF8Encode(Name)), read UTF8ToString(cns_result_text(Code)) (Delphi 2009 and
    later; UTF8Decode in Free Pascal). A NULL (nil) reader or path has its meaning there.
  - Buffers: pass the first element's address (@Buffer[0]) or nil, and their size in
    Length, a var that comes back as the bytes written or needed. }
unit cnsc;

{$IFDEF FPC}{$MODE DELPHI}{$ENDIF}

interface

const
{$IFDEF MSWINDOWS}
  CnscLibrary = 'cnsc.dll';
{$ELSE}
  CnscLibrary = 'cnsc';
{$ENDIF}

  CNSC_MAX_CERTIFICATE = 32771;
  CNSC_MAX_PERSONAL_RAW = 400;
  CNSC_MAX_FIELD = 256;

  CNSC_VERSION_MAJOR = @PROJECT_VERSION_MAJOR@;
  CNSC_VERSION_MINOR = @PROJECT_VERSION_MINOR@;
  CNSC_VERSION_PATCH = @PROJECT_VERSION_PATCH@;
  CNSC_VERSION_NUMBER = @CNS_VERSION_NUMBER@; { major * 10000 + minor * 100 + patch }

  CNSC_OK = 0;
  CNSC_E_NO_STATUS_WORD = $10000;
  CNSC_E_BUFFER_TOO_SMALL = $10100;
  CNSC_E_INVALID_ARGUMENT = $10101;
  CNSC_E_MALFORMED_RECORD = $10102;
  CNSC_E_OUT_OF_MEMORY = $10103;
  CNSC_E_CARD_DESCRIPTION = $10104;
  CNSC_E_AMBIGUOUS_READER = $10105;
  CNSC_E_INVALID_HANDLE = $10106;
  CNSC_E_TRUST_FILE = $10107;
  { cns_pin_status's tries_left for a PIN verified since the card was last reset. }
  CNSC_PIN_VERIFIED = -2;

  { PC/SC codes, as the signed values returned. }
  CNSC_E_INTERNAL = -2146435071;
  CNSC_E_CANCELLED = -2146435070;
  CNSC_E_UNKNOWN_READER = -2146435063;
  CNSC_E_TIMEOUT = -2146435062;
  CNSC_E_SHARING_VIOLATION = -2146435061;
  CNSC_E_NO_SMARTCARD = -2146435060;
  CNSC_E_NO_SERVICE = -2146435043;
  CNSC_E_NO_READERS_AVAILABLE = -2146435026;
  CNSC_E_RESET_CARD = -2146434968;
  CNSC_E_REMOVED_CARD = -2146434967;

  { Status words. }
  CNSC_SW_WRONG_LENGTH = $6700;
  CNSC_SW_END_OF_FILE = $6282;
  CNSC_SW_SECURITY_STATUS = $6982;
  CNSC_SW_PIN_BLOCKED = $6983;

type
  PCnsCard = Pointer; { an open card's handle; opaque }
  PCnsLongint = ^Longint;
  PCnsCardinal = ^Cardinal;

function cns_version: PAnsiChar;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external CnscLibrary;
function cns_result_text(code: Longint): PAnsiChar;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external CnscLibrary;
function cns_unblock_result_text(code: Longint): PAnsiChar;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external CnscLibrary;
function cns_list_readers(buffer: PAnsiChar; var length: Cardinal): Longint;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external CnscLibrary;
function cns_open(reader: PAnsiChar; timeout_ms: Cardinal; var card: PCnsCard): Longint;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external CnscLibrary;
function cns_wait_for_card(reader: PAnsiChar; timeout_ms: Cardinal; reader_out: PAnsiChar;
  var length: Cardinal): Longint;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external CnscLibrary;
function cns_open_simulated(description_path: PAnsiChar; var card: PCnsCard): Longint;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external CnscLibrary;
function cns_cancel_wait: Longint;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external CnscLibrary;
procedure cns_close(card: PCnsCard);
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external CnscLibrary;
function cns_card_was_reset(card: PCnsCard; var was_reset: Longint): Longint;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external CnscLibrary;
function cns_layout(card: PCnsCard; buffer: PAnsiChar; var length: Cardinal): Longint;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external CnscLibrary;
{ tries_left may be nil. }
function cns_verify_pin(card: PCnsCard; reference: Byte; pin: Pointer; pin_length: Cardinal;
  tries_left: PCnsLongint): Longint;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external CnscLibrary;
function cns_read_certificate(card: PCnsCard; buffer: Pointer; var length: Cardinal): Longint;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external CnscLibrary;
function cns_read_personal_raw(card: PCnsCard; buffer: Pointer; var length: Cardinal): Longint;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external CnscLibrary;
function cns_read_personal(card: PCnsCard; var field_count: Cardinal): Longint;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external CnscLibrary;
function cns_personal_field(card: PCnsCard; index: Cardinal; buffer: PAnsiChar;
  var length: Cardinal): Longint;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external CnscLibrary;
function cns_holder_field(card: PCnsCard; key: PAnsiChar; buffer: PAnsiChar;
  var length: Cardinal): Longint;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external CnscLibrary;
{ failed may be nil. }
function cns_check_holder(card: PCnsCard; failed: PCnsCardinal): Longint;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external CnscLibrary;
{ crl_paths: nil, or CRL paths each ended by #0, the list by an empty one. failed may be nil. }
function cns_check_holder_ca(card: PCnsCard; ca_path: PAnsiChar; crl_paths: PAnsiChar;
  failed: PCnsCardinal): Longint;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external CnscLibrary;
function cns_pin_status(card: PCnsCard; reference: Byte; var tries_left: Longint): Longint;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external CnscLibrary;
{ tries_left may be nil. }
function cns_change_pin(card: PCnsCard; reference: Byte; old_pin: Pointer; old_length: Cardinal;
  new_pin: Pointer; new_length: Cardinal; tries_left: PCnsLongint): Longint;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external CnscLibrary;
{ new_pin nil: the PUK alone, the PIN kept. tries_left may be nil. }
function cns_unblock_pin(card: PCnsCard; reference: Byte; puk: Pointer; puk_length: Cardinal;
  new_pin: Pointer; new_length: Cardinal; tries_left: PCnsLongint): Longint;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external CnscLibrary;
function cns_holder_key(index: Cardinal; buffer: PAnsiChar; var length: Cardinal): Longint;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external CnscLibrary;
function cns_check_name(index: Cardinal; buffer: PAnsiChar; var length: Cardinal): Longint;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external CnscLibrary;

implementation

end.
