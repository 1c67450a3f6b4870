// The CNS card library for C#, over the C interface (cns_c.h, libcnsc.so / cnsc.dll).
//
//   using (Card card = Card.Open("USB", 5000))   // null: the first reader holding a card
//   {
//       card.VerifyPin(pin);                      // byte[], cleared by the caller after
//       byte[] der = card.Certificate();
//       string[] fields = card.Personal();
//   }
//
// A refusal or an error is a CardException (Code, and the library's text as Message;
// ResultCode names the header's codes); a wrong or blocked PIN is a PinException with
// TriesLeft. Text goes both ways as UTF-8.
// A Card may be shared by threads: its calls wait for each other. A card neither disposed
// nor closed at exit is closed, and reset if it presented a PIN, by its finalizer.
using System;
using System.Collections.Generic;
using System.Runtime.ConstrainedExecution;
using System.Runtime.InteropServices;
using System.Runtime.Serialization;
using System.Text;

namespace CnsCard
{
    [Serializable]
    public class CardException : Exception
    {
        public int Code { get; private set; }

        public CardException(int code) : this(code, Native.Text(Native.cns_result_text(code)))
        {
        }

        protected CardException(int code, string message) : base(message)
        {
            Code = code;
        }

        protected CardException(SerializationInfo info, StreamingContext context)
            : base(info, context)
        {
            Code = info.GetInt32("Code");
        }

        public override void GetObjectData(SerializationInfo info, StreamingContext context)
        {
            base.GetObjectData(info, context);
            info.AddValue("Code", Code);
        }
    }

    // 63Cx (a wrong PIN, x tries left) or 6983 (blocked, TriesLeft 0). From UnblockPin the
    // PUK's: its Message then says PUK ("63C2: wrong PUK, 2 tries left; ...").
    [Serializable]
    public class PinException : CardException
    {
        public int TriesLeft { get; private set; }

        public PinException(int code, int triesLeft) : base(code)
        {
            TriesLeft = triesLeft;
        }

        internal PinException(int code, int triesLeft, bool puk)
            : base(code, puk ? Card.UnblockResultText(code) : Card.ResultText(code))
        {
            TriesLeft = triesLeft;
        }

        protected PinException(SerializationInfo info, StreamingContext context)
            : base(info, context)
        {
            TriesLeft = info.GetInt32("TriesLeft");
        }

        public override void GetObjectData(SerializationInfo info, StreamingContext context)
        {
            base.GetObjectData(info, context);
            info.AddValue("TriesLeft", TriesLeft);
        }
    }

    // One check of CheckHolder: Result is "passed", "failed" or "not applicable".
    public sealed class Check
    {
        public string Name { get; private set; }
        public string Result { get; private set; }
        public string Detail { get; private set; }

        internal Check(string name, string result, string detail)
        {
            Name = name;
            Result = result;
            Detail = detail;
        }
    }

    // Owns one cns_card*: closing it (Dispose, or the finalizer of a card never disposed)
    // calls cns_close exactly once, after any call under way on it has returned.
    sealed class CardHandle : SafeHandle
    {
        CardHandle() : base(IntPtr.Zero, true)
        {
        }

        public override bool IsInvalid
        {
            get { return handle == IntPtr.Zero; }
        }

        [ReliabilityContract(Consistency.WillNotCorruptState, Cer.Success)]
        protected override bool ReleaseHandle()
        {
            Native.cns_close(handle);
            return true;
        }
    }

    // With the header's sizes and values (MaxCertificate, MaxField, PinVerified: PinStatus for
    // a PIN verified since the card was last reset, ...) and ResultCode, written from the C
    // header at build time (Constants.cs).
    public sealed partial class Card : IDisposable
    {
        // The checks of cns_check_holder, in its order, as the library names them.
        static readonly Lazy<string[]> CheckNames =
            new Lazy<string[]>(() => Native.Names(Native.cns_check_name));

        readonly CardHandle handle;
        // Calls that are several C calls (the fields, the checks) run whole.
        readonly object sync = new object();

        Card(CardHandle handle)
        {
            this.handle = handle;
        }

        // The library's version, "MAJOR.MINOR.PATCH".
        public static string Version
        {
            get { return Native.Text(Native.cns_version()); }
        }

        // The English text of any result code ("63C2: wrong PIN, 2 tries left").
        public static string ResultText(int code)
        {
            return Native.Text(Native.cns_result_text(code));
        }

        // The same for what UnblockPin met: 63Cx and 6983 count the PUK's tries.
        public static string UnblockResultText(int code)
        {
            return Native.Text(Native.cns_unblock_result_text(code));
        }

        // The PC/SC readers' names (none: an empty array).
        public static string[] Readers()
        {
            byte[] names = Native.Fill(256, (byte[] b, ref uint n) => Native.cns_list_readers(b, ref n));
            var readers = new List<string>();
            for (int start = 0, end; start < names.Length && names[start] != 0; start = end + 1)
            {
                end = Array.IndexOf(names, (byte)0, start);
                readers.Add(Encoding.UTF8.GetString(names, start, end - start));
            }
            return readers.ToArray();
        }

        // Waits for a card (in the reader named, or a part of its name; null: any reader) and
        // gives the full name of the reader that holds it, or null when none came in time.
        // CancelWait ends it with a CardException of code Cancelled.
        public static string WaitForCard(string reader, int timeoutMs)
        {
            byte[] name = Native.Utf8(reader);
            uint timeout = Native.Milliseconds(timeoutMs);
            byte[] found;
            try
            {
                found = Native.Fill(256, (byte[] b, ref uint n) => Native.cns_wait_for_card(name, timeout, b, ref n));
            }
            catch (CardException e)
            {
                if (e.Code == ResultCode.Timeout)
                    return null;
                throw;
            }
            return Native.Text(found);
        }

        // Ends every WaitForCard, and every Open waiting for a card, under way in this process.
        public static void CancelWait()
        {
            Native.Check(Native.cns_cancel_wait());
        }

        // Opens a card in a PC/SC reader (null or "": the first reader holding one; else its
        // name or a part of it that fits one reader only), waiting up to timeoutMs for it.
        public static Card Open(string reader = null, int timeoutMs = 0)
        {
            CardHandle handle;
            int rc = Native.cns_open(Native.Utf8(reader), Native.Milliseconds(timeoutMs), out handle);
            return Opened(rc, handle);
        }

        // Opens the built-in demo card (null) or a card-description file, in this process.
        public static Card OpenSimulated(string descriptionPath = null)
        {
            CardHandle handle;
            int rc = Native.cns_open_simulated(Native.Utf8(descriptionPath), out handle);
            return Opened(rc, handle);
        }

        static Card Opened(int rc, CardHandle handle)
        {
            if (rc != ResultCode.Ok)
            {
                handle.Dispose();
                throw new CardException(rc);
            }
            return new Card(handle);
        }

        // Closes the card; it is reset if a PIN was presented through it. Calls afterwards
        // throw ObjectDisposedException.
        public void Dispose()
        {
            handle.Dispose();
        }

        // Presents a PIN (its bytes, which the caller clears after) for reference 1 or another.
        // Throws PinException for 63Cx and 6983, CardException for any other refusal (an empty
        // PIN or one holding a zero byte: InvalidArgument, nothing sent).
        public void VerifyPin(byte[] pin, byte reference = 1)
        {
            if (pin == null)
                throw new ArgumentNullException("pin");
            lock (sync)
            {
                int triesLeft;
                int rc = Native.cns_verify_pin(Live(), reference, pin, (uint)pin.Length, out triesLeft);
                if (rc != ResultCode.Ok && triesLeft >= 0)
                    throw new PinException(rc, triesLeft);
                Native.Check(rc);
            }
        }

        // A PIN's state, asked for with VERIFY without data, which spends no try: the tries
        // left (0: blocked), PinVerified, or -1 when the card does not tell.
        public int PinStatus(byte reference = 1)
        {
            lock (sync)
            {
                int triesLeft;
                Native.Check(Native.cns_pin_status(Live(), reference, out triesLeft));
                return triesLeft;
            }
        }

        // Changes a PIN (CHANGE REFERENCE DATA): the old PIN and the new one, 4 to 8 bytes each
        // (the caller clears them after). Throws PinException for a wrong old PIN (63Cx) and a
        // blocked one (6983), CardException otherwise (InvalidArgument: nothing sent).
        public void ChangePin(byte[] oldPin, byte[] newPin, byte reference = 1)
        {
            if (oldPin == null)
                throw new ArgumentNullException("oldPin");
            if (newPin == null)
                throw new ArgumentNullException("newPin");
            lock (sync)
            {
                int triesLeft;
                int rc = Native.cns_change_pin(Live(), reference, oldPin, (uint)oldPin.Length, newPin,
                                               (uint)newPin.Length, out triesLeft);
                if (rc != ResultCode.Ok && triesLeft >= 0)
                    throw new PinException(rc, triesLeft);
                Native.Check(rc);
            }
        }

        // Unblocks a PIN with its PUK (RESET RETRY COUNTER) and sets newPin; with newPin null
        // the PIN gets its tries back and stays as it was. A PinException's TriesLeft then
        // counts the PUK's tries (0: the PUK is blocked and the card can no longer be unblocked).
        public void UnblockPin(byte[] puk, byte[] newPin = null, byte reference = 1)
        {
            if (puk == null)
                throw new ArgumentNullException("puk");
            lock (sync)
            {
                int triesLeft;
                int rc = Native.cns_unblock_pin(Live(), reference, puk, (uint)puk.Length, newPin,
                                                newPin != null ? (uint)newPin.Length : 0, out triesLeft);
                if (rc != ResultCode.Ok && triesLeft >= 0)
                    throw new PinException(rc, triesLeft, true);
                Native.Check(rc);
            }
        }

        // Whether another program reset the card since the card was opened or since the last
        // call: a PIN verified before is then no longer verified. Reading clears it.
        public bool WasReset()
        {
            lock (sync)
            {
                int wasReset;
                Native.Check(Native.cns_card_was_reset(Live(), out wasReset));
                return wasReset != 0;
            }
        }

        // The layout of the card's files that the reads found: "classic", "application", or ""
        // before a read of the certificate or the personal data found one.
        public string Layout()
        {
            lock (sync)
                return Native.Text(Native.Fill(32, (byte[] b, ref uint n) => Native.cns_layout(Live(), b, ref n)));
        }

        // The certificate's DER bytes.
        public byte[] Certificate()
        {
            lock (sync)
                return Native.Fill(MaxCertificate, (byte[] b, ref uint n) => Native.cns_read_certificate(Live(), b, ref n));
        }

        // The personal-data record's bytes as the card holds them.
        public byte[] PersonalRaw()
        {
            lock (sync)
                return Native.Fill(MaxPersonalRaw, (byte[] b, ref uint n) => Native.cns_read_personal_raw(Live(), b, ref n));
        }

        // Reads the personal-data record and gives its fields; HolderField then reads them by
        // name, and CheckHolder checks them.
        public string[] Personal()
        {
            lock (sync)
            {
                uint count;
                Native.Check(Native.cns_read_personal(Live(), out count));
                var fields = new string[count];
                for (uint i = 0; i < count; i++)
                {
                    uint index = i;
                    fields[i] = Native.Text(Native.Fill(MaxField, (byte[] b, ref uint n) => Native.cns_personal_field(Live(), index, b, ref n)));
                }
                return fields;
            }
        }

        // The holder's data of the last Personal by key ("surname", "birth_date" in ISO form,
        // "field_10", ...), and after CheckHolder each check's result ("fiscal_code_valid") and
        // reason ("fiscal_code_valid.detail"). A key the record or the checks lack:
        // CardException with InvalidArgument.
        public string HolderField(string key)
        {
            if (key == null)
                throw new ArgumentNullException("key");
            byte[] name = Native.Utf8(key);
            lock (sync)
                return Native.Text(Native.Fill(MaxField, (byte[] b, ref uint n) => Native.cns_holder_field(Live(), name, b, ref n)));
        }

        // Checks the holder's data of the last Personal (the certificate is read for the
        // checks that need it): every check, in order. With caPath (a PEM or DER file, or a
        // folder of them: the issuers trusted) and CRL files, certificate_chain_valid is
        // judged against them; a file that cannot be read is a CardException before the card
        // is read.
        public Check[] CheckHolder(string caPath = null, params string[] crlPaths)
        {
            if (caPath == null && crlPaths != null && crlPaths.Length > 0)
                throw new ArgumentException("CRLs need caPath: they are checked along the chain to a root");
            byte[] ca = Native.Utf8(caPath);
            byte[] crls = Native.Utf8List(crlPaths);
            lock (sync)
            {
                uint failed;
                Native.Check(ca == null ? Native.cns_check_holder(Live(), out failed)
                                        : Native.cns_check_holder_ca(Live(), ca, crls, out failed));
                string[] names = CheckNames.Value;
                var checks = new Check[names.Length];
                for (int i = 0; i < checks.Length; i++)
                    checks[i] = new Check(names[i], HolderField(names[i]), HolderField(names[i] + ".detail"));
                return checks;
            }
        }

        CardHandle Live()
        {
            if (handle.IsClosed)
                throw new ObjectDisposedException("Card");
            return handle;
        }
    }

    // One declaration per function of cns_c.h, with its fixed-width types (int32_t is int,
    // uint32_t is uint, uint8_t is byte on every platform; never long). Winapi is CNS_CALL:
    // __stdcall on 32-bit Windows, the C convention elsewhere. Text is passed as NUL-ended
    // UTF-8 bytes, by hand, so that no runtime's idea of the "ANSI" code page comes in.
    static class Native
    {
        const string Library = "cnsc";  // cnsc.dll, libcnsc.so
        const CallingConvention Convention = CallingConvention.Winapi;

        [DllImport(Library, CallingConvention = Convention)]
        internal static extern IntPtr cns_version();
        [DllImport(Library, CallingConvention = Convention)]
        internal static extern IntPtr cns_result_text(int code);
        [DllImport(Library, CallingConvention = Convention)]
        internal static extern IntPtr cns_unblock_result_text(int code);
        [DllImport(Library, CallingConvention = Convention)]
        internal static extern int cns_list_readers(byte[] buffer, ref uint length);
        [DllImport(Library, CallingConvention = Convention)]
        internal static extern int cns_open(byte[] reader, uint timeoutMs, out CardHandle card);
        [DllImport(Library, CallingConvention = Convention)]
        internal static extern int cns_wait_for_card(byte[] reader, uint timeoutMs, byte[] readerOut,
                                                     ref uint length);
        [DllImport(Library, CallingConvention = Convention)]
        internal static extern int cns_open_simulated(byte[] descriptionPath, out CardHandle card);
        [DllImport(Library, CallingConvention = Convention)]
        internal static extern int cns_cancel_wait();
        [DllImport(Library, CallingConvention = Convention)]
        internal static extern void cns_close(IntPtr card);
        [DllImport(Library, CallingConvention = Convention)]
        internal static extern int cns_card_was_reset(CardHandle card, out int wasReset);
        [DllImport(Library, CallingConvention = Convention)]
        internal static extern int cns_layout(CardHandle card, byte[] buffer, ref uint length);
        [DllImport(Library, CallingConvention = Convention)]
        internal static extern int cns_verify_pin(CardHandle card, byte reference, byte[] pin,
                                                  uint pinLength, out int triesLeft);
        [DllImport(Library, CallingConvention = Convention)]
        internal static extern int cns_read_certificate(CardHandle card, byte[] buffer, ref uint length);
        [DllImport(Library, CallingConvention = Convention)]
        internal static extern int cns_read_personal_raw(CardHandle card, byte[] buffer, ref uint length);
        [DllImport(Library, CallingConvention = Convention)]
        internal static extern int cns_read_personal(CardHandle card, out uint fieldCount);
        [DllImport(Library, CallingConvention = Convention)]
        internal static extern int cns_personal_field(CardHandle card, uint index, byte[] buffer,
                                                      ref uint length);
        [DllImport(Library, CallingConvention = Convention)]
        internal static extern int cns_holder_field(CardHandle card, byte[] key, byte[] buffer,
                                                    ref uint length);
        [DllImport(Library, CallingConvention = Convention)]
        internal static extern int cns_check_holder(CardHandle card, out uint failed);
        [DllImport(Library, CallingConvention = Convention)]
        internal static extern int cns_check_holder_ca(CardHandle card, byte[] caPath, byte[] crlPaths,
                                                       out uint failed);
        [DllImport(Library, CallingConvention = Convention)]
        internal static extern int cns_pin_status(CardHandle card, byte reference, out int triesLeft);
        [DllImport(Library, CallingConvention = Convention)]
        internal static extern int cns_change_pin(CardHandle card, byte reference, byte[] oldPin,
                                                  uint oldLength, byte[] newPin, uint newLength,
                                                  out int triesLeft);
        [DllImport(Library, CallingConvention = Convention)]
        internal static extern int cns_unblock_pin(CardHandle card, byte reference, byte[] puk,
                                                   uint pukLength, byte[] newPin, uint newLength,
                                                   out int triesLeft);
        [DllImport(Library, CallingConvention = Convention)]
        internal static extern int cns_holder_key(uint index, byte[] buffer, ref uint length);
        [DllImport(Library, CallingConvention = Convention)]
        internal static extern int cns_check_name(uint index, byte[] buffer, ref uint length);

        internal delegate int NameLookup(uint index, byte[] buffer, ref uint length);

        // The names cns_holder_key or cns_check_name gives, index 0 up to the first refused.
        internal static string[] Names(NameLookup lookup)
        {
            var names = new List<string>();
            var buffer = new byte[Card.MaxField];
            for (;;)
            {
                uint length = (uint)buffer.Length;
                if (lookup((uint)names.Count, buffer, ref length) != ResultCode.Ok)
                    return names.ToArray();
                names.Add(Encoding.UTF8.GetString(buffer, 0, (int)length - 1));
            }
        }

        internal delegate int Filler(byte[] buffer, ref uint length);

        // Runs a call that fills a buffer: first with size bytes, again with the size the
        // library asks for when that was too small; gives the bytes written.
        internal static byte[] Fill(int size, Filler call)
        {
            for (;;)
            {
                var buffer = new byte[size];
                uint length = (uint)size;
                int rc = call(buffer, ref length);
                if (rc == ResultCode.BufferTooSmall && length > size)
                {
                    size = (int)length;
                    continue;
                }
                Check(rc);
                Array.Resize(ref buffer, (int)length);
                return buffer;
            }
        }

        internal static void Check(int rc)
        {
            if (rc != ResultCode.Ok)
                throw new CardException(rc);
        }

        internal static uint Milliseconds(int timeoutMs)
        {
            if (timeoutMs < 0)
                throw new ArgumentOutOfRangeException("timeoutMs");
            return (uint)timeoutMs;
        }

        // A string as NUL-ended UTF-8; null stays NULL.
        internal static byte[] Utf8(string value)
        {
            if (value == null)
                return null;
            if (value.IndexOf('\0') >= 0)
                throw new ArgumentException("text holds a NUL character");
            return Encoding.UTF8.GetBytes(value + "\0");
        }

        // Paths as the list the library takes: each NUL-ended UTF-8, the list ended by an empty
        // one; null for none.
        internal static byte[] Utf8List(string[] values)
        {
            if (values == null || values.Length == 0)
                return null;
            var list = new List<byte>();
            foreach (string value in values)
            {
                if (string.IsNullOrEmpty(value))
                    throw new ArgumentException("an empty path in the list");
                list.AddRange(Utf8(value));
            }
            list.Add(0);
            return list.ToArray();
        }

        // A text the library wrote, with its NUL, as a string. A field's zero bytes stay in it.
        internal static string Text(byte[] text)
        {
            return Encoding.UTF8.GetString(text, 0, Math.Max(text.Length - 1, 0));
        }

        // A NUL-ended UTF-8 text the library owns, copied out at once.
        internal static string Text(IntPtr text)
        {
            int length = 0;
            while (Marshal.ReadByte(text, length) != 0)
                length++;
            var bytes = new byte[length];
            Marshal.Copy(text, bytes, 0, length);
            return Encoding.UTF8.GetString(bytes);
        }
    }
}
