Attribute VB_Name = "cnsc"
' cnsc.bas: the CNS card library's C interface (cnsc.dll) for VB6 and VBA. cns_c.h
' documents every function, argument and code.
'
' - VB6 and 32-bit VBA load the 32-bit cnsc.dll (its functions are stdcall, as Declare
'   calls them); 64-bit VBA (VBA7, 64-bit Office) loads the 64-bit one. Keep the DLLs of one
'   build together in the program's folder, or give Lib the full path.
' - int32_t and uint32_t are Long (a uint32_t above 2147483647 reads negative), uint8_t
'   Byte; a handle or a text the library returns is LongPtr in VBA7, Long in VB6.
' - Every text the library takes or gives is UTF-8 ended by a zero byte, never a VB String:
'   where an "As Any" takes a text, pass the first element of a Byte array variable
'   (name = CnsUtf8("USB"): rc = cns_open(name(0), 5000, card); not CnsUtf8("USB")(0),
'   which VB passes as a copy of one byte), or ByVal 0& (VBA7: ByVal CLngPtr(0)) for NULL.
'   Read what comes back with CnsText (a returned pointer) or CnsBufferText (a Byte array).
' - Buffers: pass buffer(0) of a Byte array, or ByVal 0& to ask for the size, and its size
'   in length, which comes back as the bytes written or needed.
Option Explicit

Public Const CNSC_MAX_CERTIFICATE As Long = 32771
Public Const CNSC_MAX_PERSONAL_RAW As Long = 400
Public Const CNSC_MAX_FIELD As Long = 256

Public Const CNSC_VERSION_MAJOR As Long = @PROJECT_VERSION_MAJOR@
Public Const CNSC_VERSION_MINOR As Long = @PROJECT_VERSION_MINOR@
Public Const CNSC_VERSION_PATCH As Long = @PROJECT_VERSION_PATCH@
Public Const CNSC_VERSION_NUMBER As Long = @CNS_VERSION_NUMBER@ ' major * 10000 + minor * 100 + patch

Public Const CNSC_OK As Long = 0
Public Const CNSC_E_NO_STATUS_WORD As Long = &H10000
Public Const CNSC_E_BUFFER_TOO_SMALL As Long = &H10100
Public Const CNSC_E_INVALID_ARGUMENT As Long = &H10101
Public Const CNSC_E_MALFORMED_RECORD As Long = &H10102
Public Const CNSC_E_OUT_OF_MEMORY As Long = &H10103
Public Const CNSC_E_CARD_DESCRIPTION As Long = &H10104
Public Const CNSC_E_AMBIGUOUS_READER As Long = &H10105
Public Const CNSC_E_INVALID_HANDLE As Long = &H10106
Public Const CNSC_E_TRUST_FILE As Long = &H10107
' cns_pin_status's tries_left for a PIN verified since the card was last reset.
Public Const CNSC_PIN_VERIFIED As Long = -2

' PC/SC codes, as the signed values returned.
Public Const CNSC_E_INTERNAL As Long = -2146435071
Public Const CNSC_E_CANCELLED As Long = -2146435070
Public Const CNSC_E_UNKNOWN_READER As Long = -2146435063
Public Const CNSC_E_TIMEOUT As Long = -2146435062
Public Const CNSC_E_SHARING_VIOLATION As Long = -2146435061
Public Const CNSC_E_NO_SMARTCARD As Long = -2146435060
Public Const CNSC_E_NO_SERVICE As Long = -2146435043
Public Const CNSC_E_NO_READERS_AVAILABLE As Long = -2146435026
Public Const CNSC_E_RESET_CARD As Long = -2146434968
Public Const CNSC_E_REMOVED_CARD As Long = -2146434967

' Status words.
Public Const CNSC_SW_WRONG_LENGTH As Long = &H6700&
Public Const CNSC_SW_END_OF_FILE As Long = &H6282&
Public Const CNSC_SW_SECURITY_STATUS As Long = &H6982&
Public Const CNSC_SW_PIN_BLOCKED As Long = &H6983&

#If VBA7 Then
Public Declare PtrSafe Function cns_version Lib "cnsc.dll" () As LongPtr
Public Declare PtrSafe Function cns_result_text Lib "cnsc.dll" (ByVal code As Long) As LongPtr
Public Declare PtrSafe Function cns_unblock_result_text Lib "cnsc.dll" (ByVal code As Long) As LongPtr
Public Declare PtrSafe Function cns_list_readers Lib "cnsc.dll" (ByRef buffer As Any, ByRef length As Long) As Long
Public Declare PtrSafe Function cns_open Lib "cnsc.dll" (ByRef reader As Any, ByVal timeout_ms As Long, ByRef card As LongPtr) As Long
Public Declare PtrSafe Function cns_wait_for_card Lib "cnsc.dll" (ByRef reader As Any, ByVal timeout_ms As Long, ByRef reader_out As Any, ByRef length As Long) As Long
Public Declare PtrSafe Function cns_open_simulated Lib "cnsc.dll" (ByRef description_path As Any, ByRef card As LongPtr) As Long
Public Declare PtrSafe Function cns_cancel_wait Lib "cnsc.dll" () As Long
Public Declare PtrSafe Sub cns_close Lib "cnsc.dll" (ByVal card As LongPtr)
Public Declare PtrSafe Function cns_card_was_reset Lib "cnsc.dll" (ByVal card As LongPtr, ByRef was_reset As Long) As Long
Public Declare PtrSafe Function cns_layout Lib "cnsc.dll" (ByVal card As LongPtr, ByRef buffer As Any, ByRef length As Long) As Long
Public Declare PtrSafe Function cns_verify_pin Lib "cnsc.dll" (ByVal card As LongPtr, ByVal reference As Byte, ByRef pin As Any, ByVal pin_length As Long, ByRef tries_left As Long) As Long
Public Declare PtrSafe Function cns_read_certificate Lib "cnsc.dll" (ByVal card As LongPtr, ByRef buffer As Any, ByRef length As Long) As Long
Public Declare PtrSafe Function cns_read_personal_raw Lib "cnsc.dll" (ByVal card As LongPtr, ByRef buffer As Any, ByRef length As Long) As Long
Public Declare PtrSafe Function cns_read_personal Lib "cnsc.dll" (ByVal card As LongPtr, ByRef field_count As Long) As Long
Public Declare PtrSafe Function cns_personal_field Lib "cnsc.dll" (ByVal card As LongPtr, ByVal index As Long, ByRef buffer As Any, ByRef length As Long) As Long
Public Declare PtrSafe Function cns_holder_field Lib "cnsc.dll" (ByVal card As LongPtr, ByRef key As Any, ByRef buffer As Any, ByRef length As Long) As Long
Public Declare PtrSafe Function cns_check_holder Lib "cnsc.dll" (ByVal card As LongPtr, ByRef failed As Long) As Long
Public Declare PtrSafe Function cns_check_holder_ca Lib "cnsc.dll" (ByVal card As LongPtr, ByRef ca_path As Any, ByRef crl_paths As Any, ByRef failed As Long) As Long
Public Declare PtrSafe Function cns_pin_status Lib "cnsc.dll" (ByVal card As LongPtr, ByVal reference As Byte, ByRef tries_left As Long) As Long
Public Declare PtrSafe Function cns_change_pin Lib "cnsc.dll" (ByVal card As LongPtr, ByVal reference As Byte, ByRef old_pin As Any, ByVal old_length As Long, ByRef new_pin As Any, ByVal new_length As Long, ByRef tries_left As Long) As Long
Public Declare PtrSafe Function cns_unblock_pin Lib "cnsc.dll" (ByVal card As LongPtr, ByVal reference As Byte, ByRef puk As Any, ByVal puk_length As Long, ByRef new_pin As Any, ByVal new_length As Long, ByRef tries_left As Long) As Long
Public Declare PtrSafe Function cns_holder_key Lib "cnsc.dll" (ByVal index As Long, ByRef buffer As Any, ByRef length As Long) As Long
Public Declare PtrSafe Function cns_check_name Lib "cnsc.dll" (ByVal index As Long, ByRef buffer As Any, ByRef length As Long) As Long
#Else
Public Declare Function cns_version Lib "cnsc.dll" () As Long
Public Declare Function cns_result_text Lib "cnsc.dll" (ByVal code As Long) As Long
Public Declare Function cns_unblock_result_text Lib "cnsc.dll" (ByVal code As Long) As Long
Public Declare Function cns_list_readers Lib "cnsc.dll" (ByRef buffer As Any, ByRef length As Long) As Long
Public Declare Function cns_open Lib "cnsc.dll" (ByRef reader As Any, ByVal timeout_ms As Long, ByRef card As Long) As Long
Public Declare Function cns_wait_for_card Lib "cnsc.dll" (ByRef reader As Any, ByVal timeout_ms As Long, ByRef reader_out As Any, ByRef length As Long) As Long
Public Declare Function cns_open_simulated Lib "cnsc.dll" (ByRef description_path As Any, ByRef card As Long) As Long
Public Declare Function cns_cancel_wait Lib "cnsc.dll" () As Long
Public Declare Sub cns_close Lib "cnsc.dll" (ByVal card As Long)
Public Declare Function cns_card_was_reset Lib "cnsc.dll" (ByVal card As Long, ByRef was_reset As Long) As Long
Public Declare Function cns_layout Lib "cnsc.dll" (ByVal card As Long, ByRef buffer As Any, ByRef length As Long) As Long
Public Declare Function cns_verify_pin Lib "cnsc.dll" (ByVal card As Long, ByVal reference As Byte, ByRef pin As Any, ByVal pin_length As Long, ByRef tries_left As Long) As Long
Public Declare Function cns_read_certificate Lib "cnsc.dll" (ByVal card As Long, ByRef buffer As Any, ByRef length As Long) As Long
Public Declare Function cns_read_personal_raw Lib "cnsc.dll" (ByVal card As Long, ByRef buffer As Any, ByRef length As Long) As Long
Public Declare Function cns_read_personal Lib "cnsc.dll" (ByVal card As Long, ByRef field_count As Long) As Long
Public Declare Function cns_personal_field Lib "cnsc.dll" (ByVal card As Long, ByVal index As Long, ByRef buffer As Any, ByRef length As Long) As Long
Public Declare Function cns_holder_field Lib "cnsc.dll" (ByVal card As Long, ByRef key As Any, ByRef buffer As Any, ByRef length As Long) As Long
Public Declare Function cns_check_holder Lib "cnsc.dll" (ByVal card As Long, ByRef failed As Long) As Long
Public Declare Function cns_check_holder_ca Lib "cnsc.dll" (ByVal card As Long, ByRef ca_path As Any, ByRef crl_paths As Any, ByRef failed As Long) As Long
Public Declare Function cns_pin_status Lib "cnsc.dll" (ByVal card As Long, ByVal reference As Byte, ByRef tries_left As Long) As Long
Public Declare Function cns_change_pin Lib "cnsc.dll" (ByVal card As Long, ByVal reference As Byte, ByRef old_pin As Any, ByVal old_length As Long, ByRef new_pin As Any, ByVal new_length As Long, ByRef tries_left As Long) As Long
Public Declare Function cns_unblock_pin Lib "cnsc.dll" (ByVal card As Long, ByVal reference As Byte, ByRef puk As Any, ByVal puk_length As Long, ByRef new_pin As Any, ByVal new_length As Long, ByRef tries_left As Long) As Long
Public Declare Function cns_holder_key Lib "cnsc.dll" (ByVal index As Long, ByRef buffer As Any, ByRef length As Long) As Long
Public Declare Function cns_check_name Lib "cnsc.dll" (ByVal index As Long, ByRef buffer As Any, ByRef length As Long) As Long
#End If

' UTF-8 to and from VB's strings, through Windows' own conversions.
Private Const CP_UTF8 As Long = 65001
#If VBA7 Then
Private Declare PtrSafe Function CnscStrLen Lib "kernel32" Alias "lstrlenA" _
    (ByVal text As LongPtr) As Long
Private Declare PtrSafe Function CnscToWide Lib "kernel32" Alias "MultiByteToWideChar" _
    (ByVal codePage As Long, ByVal flags As Long, ByVal text As LongPtr, _
     ByVal textLength As Long, ByVal wide As LongPtr, ByVal wideLength As Long) As Long
Private Declare PtrSafe Function CnscToUtf8 Lib "kernel32" Alias "WideCharToMultiByte" _
    (ByVal codePage As Long, ByVal flags As Long, ByVal wide As LongPtr, _
     ByVal wideLength As Long, ByVal text As LongPtr, ByVal textLength As Long, _
     ByVal defaultChar As LongPtr, ByVal usedDefault As LongPtr) As Long
#Else
Private Declare Function CnscStrLen Lib "kernel32" Alias "lstrlenA" _
    (ByVal text As Long) As Long
Private Declare Function CnscToWide Lib "kernel32" Alias "MultiByteToWideChar" _
    (ByVal codePage As Long, ByVal flags As Long, ByVal text As Long, _
     ByVal textLength As Long, ByVal wide As Long, ByVal wideLength As Long) As Long
Private Declare Function CnscToUtf8 Lib "kernel32" Alias "WideCharToMultiByte" _
    (ByVal codePage As Long, ByVal flags As Long, ByVal wide As Long, _
     ByVal wideLength As Long, ByVal text As Long, ByVal textLength As Long, _
     ByVal defaultChar As Long, ByVal usedDefault As Long) As Long
#End If

' The text at a pointer the library returned (cns_version, cns_result_text,
' cns_unblock_result_text).
#If VBA7 Then
Public Function CnsText(ByVal text As LongPtr) As String
#Else
Public Function CnsText(ByVal text As Long) As String
#End If
    Dim size As Long, wideSize As Long, result As String
    If text = 0 Then Exit Function
    size = CnscStrLen(text)
    If size = 0 Then Exit Function
    wideSize = CnscToWide(CP_UTF8, 0, text, size, 0, 0)
    result = String$(wideSize, vbNullChar)
    CnscToWide CP_UTF8, 0, text, size, StrPtr(result), wideSize
    CnsText = result
End Function

' The text in a buffer the library filled; length is the bytes written, its zero included.
Public Function CnsBufferText(buffer() As Byte, ByVal length As Long) As String
    Dim wideSize As Long, result As String
    If length <= 1 Then Exit Function
    wideSize = CnscToWide(CP_UTF8, 0, VarPtr(buffer(LBound(buffer))), length - 1, 0, 0)
    result = String$(wideSize, vbNullChar)
    CnscToWide CP_UTF8, 0, VarPtr(buffer(LBound(buffer))), length - 1, StrPtr(result), wideSize
    CnsBufferText = result
End Function

' A string as UTF-8 bytes ended by a zero byte, for the arguments that take a text.
Public Function CnsUtf8(ByVal text As String) As Byte()
    Dim bytes() As Byte, size As Long
    If Len(text) > 0 Then size = CnscToUtf8(CP_UTF8, 0, StrPtr(text), Len(text), 0, 0, 0, 0)
    ReDim bytes(0 To size)
    If size > 0 Then
        CnscToUtf8 CP_UTF8, 0, StrPtr(text), Len(text), VarPtr(bytes(0)), size, 0, 0
    End If
    CnsUtf8 = bytes
End Function
