{ The Delphi unit on the built-in demo card, as an application uses it: built with Free
  Pascal on Linux against libcnsc.so in the tests. Exit 0 and "all steps passed" when
  every step gave what the demo card holds. }
program Sample;

{$IFDEF FPC}{$MODE DELPHI}{$ENDIF}

uses
  cnsc;

var
  Failures: Integer = 0;

procedure Expect(Ok: Boolean; const What: string; Code: Longint);
begin
  if not Ok then
  begin
    WriteLn('FAILED: ', What, ': ', cns_result_text(Code));
    Inc(Failures);
  end;
end;

function Text(const Buffer: array of AnsiChar): AnsiString;
begin
  Result := AnsiString(PAnsiChar(@Buffer[0]));
end;

var
  Card: PCnsCard;
  Pin: AnsiString;
  Tries, WasReset: Longint;
  Certificate: array of Byte;
  Size, Count, Failed: Cardinal;
  Field: array[0..CNSC_MAX_FIELD - 1] of AnsiChar;
  Rc: Longint;
begin
  WriteLn('cnsc ', cns_version);
  Card := nil;
  Rc := cns_open_simulated(nil, Card);
  Expect((Rc = CNSC_OK) and (Card <> nil), 'open the demo card', Rc);
  if Card = nil then
    Halt(1);

  Pin := '0000';
  Rc := cns_verify_pin(Card, 1, PAnsiChar(Pin), Length(Pin), @Tries);
  Expect((Rc = $63C2) and (Tries = 2), 'a wrong PIN leaves 2 tries', Rc);
  WriteLn('wrong PIN: ', cns_result_text(Rc));
  Pin := '12345';  { read from the user in a real program, never from its command line }
  Rc := cns_verify_pin(Card, 1, PAnsiChar(Pin), Length(Pin), @Tries);
  FillChar(Pin[1], Length(Pin), 0);
  Expect((Rc = CNSC_OK) and (Tries = -1), 'the demo PIN', Rc);

  { A buffer too small gives the size, then the read fills a buffer of that size. }
  SetLength(Certificate, 1);
  Size := 1;
  Rc := cns_read_certificate(Card, @Certificate[0], Size);
  Expect((Rc = CNSC_E_BUFFER_TOO_SMALL) and (Size = 949), 'the certificate''s size', Rc);
  SetLength(Certificate, Size);
  Rc := cns_read_certificate(Card, @Certificate[0], Size);
  Expect((Rc = CNSC_OK) and (Size = 949) and (Certificate[0] = $30), 'the certificate', Rc);

  Rc := cns_read_personal(Card, Count);
  Expect((Rc = CNSC_OK) and (Count = 12), 'the personal data', Rc);
  Size := SizeOf(Field);
  Rc := cns_personal_field(Card, 3, @Field[0], Size);
  Expect((Rc = CNSC_OK) and (Size = 6) and (Text(Field) = 'ROSSI'), 'the surname', Rc);
  Size := SizeOf(Field);
  Rc := cns_holder_field(Card, 'birth_date', @Field[0], Size);
  Expect((Rc = CNSC_OK) and (Text(Field) = '1980-01-01'), 'the birth date', Rc);
  Rc := cns_check_holder(Card, @Failed);
  Expect((Rc = CNSC_OK) and (Failed = 0), 'the checks', Rc);
  Size := SizeOf(Field);
  Rc := cns_holder_field(Card, 'fiscal_code_valid', @Field[0], Size);
  Expect((Rc = CNSC_OK) and (Text(Field) = 'passed'), 'the fiscal code''s check', Rc);
  Size := 1;
  Rc := cns_holder_field(Card, 'no_such_key', @Field[0], Size);
  Expect(Rc = CNSC_E_INVALID_ARGUMENT, 'an unknown key', Rc);

  WasReset := 7;
  Rc := cns_card_was_reset(Card, WasReset);
  Expect((Rc = CNSC_OK) and (WasReset = 0), 'no reset by another program', Rc);

  cns_close(Card);
  Rc := cns_card_was_reset(Card, WasReset);
  Expect(Rc = CNSC_E_INVALID_HANDLE, 'a closed handle', Rc);
  if Failures = 0 then
    WriteLn('all steps passed')
  else
    WriteLn('some steps failed');
  Halt(Ord(Failures <> 0));
end.
